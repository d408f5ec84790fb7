#pragma once
// Enrols one finger of one user on the drive's fingerprint sensor. The dialog starts an
// enrolment job through the user's drive object, shows each prompt of the sensor, moves three
// swipe views (one per swipe the sensor asks for), reports a failed enrolment with its reason
// and a Retry button, and on success adds the new template to the user and closes with 1.
// The job reports only through posted events, handled in event() on the GUI thread.
#include <QDialog>

class QEvent;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class VELTSwipeCanvasView;
class VELTcryptUser;

class FingerPrintRegistration : public QDialog {
    Q_OBJECT

public:
    explicit FingerPrintRegistration(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                     Qt::WindowFlags fl = {});
    ~FingerPrintRegistration() override;
    FingerPrintRegistration(const FingerPrintRegistration&) = delete;
    FingerPrintRegistration& operator=(const FingerPrintRegistration&) = delete;

    using QDialog::exec;
    // Runs the enrolment of the finger (0 to 9) for the user: 1 enrolled and added to the
    // user, 0 cancelled, -1 the sensor memory is full (refused at the start, or an enrolment
    // that failed for that reason and was then cancelled).
    virtual int exec(VELTcryptUser* user, int finger);

    QPushButton* CancelPushButton;
    QPushButton* RetryPushButton;
    QLabel* swipeTextLabel;
    QFrame* SwipeFrame;

    bool event(QEvent* e) override;

    // While the sensor analyses a swipe the dialog cannot be left.
    bool busy() const { return busy_; }

public slots:
    virtual void init();
    void reject() override;
    virtual void retry();

protected:
    QGridLayout* FingerPrintRegistrationLayout;

protected slots:
    virtual void languageChange();

private:
    void handleSensorMessage(int code);
    void handleEnrollFailed(int reason);
    void showFirstPrompt();
    // Back to the first swipe: first view animating, the other two waiting, Retry hidden.
    void resetViews();
    QString withFingerName(const QString& text) const;

    bool busy_ = false;
    // In the order of the third, second and first swipe.
    VELTSwipeCanvasView* thirdView_ = nullptr;
    VELTSwipeCanvasView* secondView_ = nullptr;
    VELTSwipeCanvasView* firstView_ = nullptr;
    int finger_ = -1;
    VELTcryptUser* user_ = nullptr;
    VELTSwipeCanvasView* currentView_ = nullptr;
    bool memoryFull_ = false;
};
