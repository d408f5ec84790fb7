#pragma once
// Two hands with their ten fingers: a click on a finger without a fingerprint opens the
// enrolment dialog for it, a click on a registered finger selects it for removal. Used
// by the new-user wizard and, in edit mode, by the user edition dialog.
#include <QWidget>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QSpacerItem;
class QVBoxLayout;
class VELTcryptUser;

class UserFingersPage : public QWidget {
    Q_OBJECT

public:
    // A new user needs this many fingerprints before the page is complete.
    static constexpr int RequiredFingers = 2;

    explicit UserFingersPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~UserFingersPage() override;

    QFrame* handsFrame;
    QLabel* fingersTextLabel;
    QFrame* lhandframe;
    QFrame* rhandframe;
    QPushButton* RemoveFingerPushButton;

    int activeFinger() const { return activeFinger_; }
    QLabel* fingerLabel(int finger) const;

signals:
    void disallowCancel();
    void pageCompleted(bool done);

public slots:
    virtual void setVELTUser(VELTcryptUser* user, bool edit);

protected slots:
    virtual void languageChange();

private slots:
    virtual void displayFingerPixmaps();
    virtual void addFinger();
    virtual void removeFinger();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    int fingerCount() const;
    // Tells the host whether the user has at least `needed` fingerprints, and keeps it.
    void emitCompleted(int needed);

    bool pressSeen_ = false;
    bool editMode_ = false;
    int activeFinger_ = -1;
    // What the page last told its host: whether Finish is on in the new-user wizard.
    bool completed_ = false;
    VELTcryptUser* user_ = nullptr;

    QVBoxLayout* UserFingersPageLayout;
    QGridLayout* handsFrameLayout;
    QHBoxLayout* layout26;
    QSpacerItem* leftSpacer_;
    QSpacerItem* rightSpacer_;
};
