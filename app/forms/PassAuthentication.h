#pragma once
// The dialog that asks for the 24-character pass phrase of a configured drive. The phrase
// is typed into three fields of eight characters; the last character starts the check,
// which runs in the drive object's pass phrase job and reports by posted events.
#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class StorableTextValidator;
class VELTcryptDevice;

class PassAuthentication : public QDialog {
    Q_OBJECT

public:
    explicit PassAuthentication(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                Qt::WindowFlags fl = {});
    ~PassAuthentication() override;

    QLabel* pixmapLabel1_2;
    QLabel* welcomeTextLabel;
    QGroupBox* PassButtonGroup;
    QLineEdit* PassLineEdit00;
    QLabel* textLabel1;
    QLineEdit* PassLineEdit01;
    QLabel* textLabel1_2;
    QLineEdit* PassLineEdit02;
    QLabel* authenticationTextLabel;
    QFrame* line2;
    QPushButton* CancelPushButton;
    QPushButton* ConfigurePushButton;

    using QDialog::exec;

public slots:
    // Runs the dialog for this drive: 1 once the drive accepted the pass phrase and the
    // users were read, 0 when cancelled.
    virtual int exec(VELTcryptDevice* device);
    bool event(QEvent* e) override;
    // Cancel and Escape: stops a running check before the dialog closes.
    void reject() override;

protected slots:
    virtual void languageChange();

private slots:
    virtual void passChanged();
    void characterRefused();

private:
    void init();
    QString refusedText() const;

    VELTcryptDevice* device_ = nullptr;
    StorableTextValidator* validator_ = nullptr;
    // What the status line said before it told why a character was refused.
    QString statusBeforeRefusal_;

    QVBoxLayout* PassAuthenticationLayout;
    QHBoxLayout* layout5_2;
    QHBoxLayout* PassButtonGroupLayout;
    QHBoxLayout* layout9;
};
