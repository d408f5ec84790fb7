#pragma once
// A user's name and permission: the first page of the new-user wizard and the upper half
// of the user edition dialog. Names are 1 to 32 characters that the drive can store, and
// unique among the drive's users as the records store them; a duplicate is reported 1000 ms
// after the last key.
#include <QTimer>
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QShowEvent;
class QSpacerItem;
class QVBoxLayout;
class StorableTextValidator;
class VELTcryptUser;

class UserInfoPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int MaxNameLength = 32;
    static constexpr int DuplicateWarningDelayMs = 1000;

    explicit UserInfoPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~UserInfoPage() override;

    QGroupBox* permissionsButtonGroup;
    QButtonGroup* permissionButtons;  // RWradioButton id 0, ROradioButton id 1
    QLabel* userInfoTextLabel;
    QLabel* userNameTextLabel;
    QLineEdit* nameLineEdit;
    QLabel* permissionsTextLabel;
    QRadioButton* RWradioButton;
    QLabel* pixmapLabel2;
    QLabel* rwTextLabel;
    QRadioButton* ROradioButton;
    QLabel* pixmapLabel3;
    QLabel* roTextLabel;
    // Under the fields: why a character of the name was refused; hidden until one is.
    QLabel* RefusedTextLabel;

    // The single-shot timer of the duplicate-name warning (tests fire its slot directly).
    const QTimer& duplicateNameTimer() const { return sameNameTimer_; }

signals:
    void pageCompleted(bool done);

public slots:
    virtual void setVELTUser(VELTcryptUser* user, bool edit);
    virtual void nameChanged(const QString& text);

protected slots:
    virtual void languageChange();

private slots:
    virtual void permissionsChanged(int id);
    virtual void sameNameSinceDelay();
    void characterRefused();

protected:
    void showEvent(QShowEvent* e) override;

private:
    VELTcryptUser* user_ = nullptr;
    QTimer sameNameTimer_;
    StorableTextValidator* validator_ = nullptr;
    // A character was refused and nothing was taken since.
    bool refusalShown_ = false;

    QVBoxLayout* UserInfoPageLayout;
    QVBoxLayout* permissionsButtonGroupLayout;
    QGridLayout* groupGrid;
    QSpacerItem* bottomSpacer_;
};
