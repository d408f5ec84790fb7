#pragma once
// A user's name and permission: the first page of the new-user wizard and the upper half
// of the user edition dialog. Names are 1 to 32 characters and unique among the drive's
// users; a duplicate is reported 1000 ms after the last key.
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

protected:
    void showEvent(QShowEvent* e) override;

private:
    VELTcryptUser* user_ = nullptr;
    QTimer sameNameTimer_;

    QVBoxLayout* UserInfoPageLayout;
    QVBoxLayout* permissionsButtonGroupLayout;
    QGridLayout* groupGrid;
    QSpacerItem* bottomSpacer_;
};
