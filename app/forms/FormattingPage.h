#pragma once
// Setup wizard page that starts the initialisation and formatting job when it is first
// shown, follows it with a progress bar, moves the wizard on when the job is done and takes
// the fatal path when it fails. It forbids cancelling from the moment it is shown.
#include <QWidget>

class QEvent;
class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QShowEvent;
class QTimer;
class QVBoxLayout;
class VELTcryptDevice;

class FormattingPage : public QWidget {
    Q_OBJECT
public:
    explicit FormattingPage(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~FormattingPage() override = default;

    QFrame* frame55 = nullptr;
    QLabel* InfoTextLabel = nullptr;
    QLabel* FormattingTextLabel = nullptr;
    QProgressBar* FormattingProgressBar = nullptr;

    // Steps of the progress bar, and how far the bar creeps on each tick while the drive is
    // away.
    static constexpr int ProgressSteps = 1000;
    static constexpr int CreepStep = 4;
    static constexpr int CreepIntervalMs = 500;

    // The timer that makes the bar creep while the drive is away.
    QTimer* progressTimer() const { return timer; }

signals:
    void pageCompleted(bool complete);
    void disallowCancel();
    void nextPage();

public slots:
    virtual void setVELTDevice(VELTcryptDevice* device);
    virtual void timerprogress();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* event) override;
    QVBoxLayout* FormattingPageLayout = nullptr;
    QGridLayout* frame55Layout = nullptr;

protected slots:
    virtual void languageChange();

private:
    void init();

    VELTcryptDevice* device = nullptr;
    QTimer* timer = nullptr;
    bool jobStarted = false;
    // Where the creeping bar stands; it goes on from there whenever the timer restarts. One
    // job runs per page, so it is never reset.
    int creep = 0;
};
