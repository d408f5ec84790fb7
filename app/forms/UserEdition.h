#pragma once
// The dialog that edits one existing user: the information page over the fingers page,
// both in edit mode, with Cancel and OK. OK writes the user's records when the name or
// the permission changed; Cancel is refused once a fingerprint change was written.
#include <QDialog>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class UserFingersPage;
class UserInfoPage;
class VELTcryptUser;

class UserEdition : public QDialog {
    Q_OBJECT

public:
    explicit UserEdition(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                         Qt::WindowFlags fl = {});
    ~UserEdition() override;

    QFrame* mainUserEditFrame;
    QFrame* line7;
    QPushButton* cancelPushButton;
    QPushButton* OKPushButton;

    UserInfoPage* infoPage() const { return infoPage_; }
    UserFingersPage* fingersPage() const { return fingersPage_; }

    using QDialog::exec;
    // Runs the dialog on this user (a copy the caller owns): 1 after OK, 0 after Cancel.
    virtual int exec(VELTcryptUser* user);

public slots:
    virtual void pageCompleted(bool done);
    virtual void disallowCancel();
    void accept() override;
    void reject() override;

protected slots:
    virtual void languageChange();

private:
    VELTcryptUser* user_ = nullptr;
    UserInfoPage* infoPage_;
    UserFingersPage* fingersPage_;
    bool infoCompleted_ = false;

    QVBoxLayout* UserEditionLayout;
    QVBoxLayout* mainUserEditFrameLayout;
    QHBoxLayout* layout13;
};
