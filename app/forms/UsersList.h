#pragma once
// The table of the drive's users with "New user..." and "Remove user...": page 6 of the
// setup wizard and the users page of the main dialog. The table is rebuilt from the
// drive's fingerprint records every time the page is shown and after every change.
#include <QWidget>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QSpacerItem;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class VELTcryptDevice;

class UsersList : public QWidget {
    Q_OBJECT

public:
    // Record counts that gate adding: "New user..." goes off above 8, adding is refused
    // from 10 on (the sensor holds at most 10 templates).
    static constexpr int AddButtonRecordLimit = 8;
    static constexpr int MaxRecords = 10;
    // Item data role that carries the user id of a row.
    static constexpr int UserIdRole = Qt::UserRole + 1;

    explicit UsersList(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~UsersList() override;

    QFrame* UserListFrame;
    QLabel* UsersPageTextLabel;
    QTreeWidget* VELTUsersListView;
    QPushButton* addUserPushButton;
    QPushButton* deleteUserPushButton;

    // Removes the wizard's help text and the room kept for it (main dialog).
    virtual void hideUsersPageText();

signals:
    void pageCompleted(bool done);

public slots:
    void showEvent(QShowEvent* e) override;
    virtual void buildList();
    virtual void setVELTDevice(VELTcryptDevice* device);
    virtual void selectedUserChanged();
    virtual void showUserInfo(QTreeWidgetItem* item);
    virtual void removeUser();

protected slots:
    virtual void languageChange();
    virtual void addNewUser();

private:
    // Widens the table where its columns could not show the form's own texts whole.
    void keepRoomForColumnTexts();

    VELTcryptDevice* device_ = nullptr;

    QVBoxLayout* UsersListLayout;
    QGridLayout* UserListFrameLayout;
    QGridLayout* layout2;
    QSpacerItem* textSpacer_;
};
