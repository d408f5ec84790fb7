/*
 * Dialog that enrols one finger of one user. exec(user, finger) records both, builds the three
 * swipe views once inside SwipeFrame, resets them and asks the user's drive object to start an
 * enrolment job that reports back to this dialog. The job's posted events arrive in event(), which
 * sends sensor prompts to handleSensorMessage, a stored template to the user followed by accept(),
 * and a failure to handleEnrollFailed. busy_ is set while a swipe is analysed and makes reject()
 * ignore Cancel. memoryFull_ turns a cancel after a memory-full failure into the -1 result, and
 * Retry restarts the job with the views reset.
 */
#include "app/forms/FingerPrintRegistration.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "app/ApplicationSettings.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "app/forms/VELTSwipeCanvasView.h"
#include "app/images/EmbeddedImages.h"

namespace {

// Sensor prompt codes the dialog reacts to.
constexpr int kPromptAnalysing = 0;
constexpr int kPromptFirstSwipe = 12;
constexpr int kPromptSecondSwipe = 13;
constexpr int kPromptThirdSwipe = 14;

// Codes that handleSensorMessage treats as a failed swipe: it shows their text and marks the
// current view failed. For example 18 and 29 match, while 12 to 14 do not, so those stay free for
// the three swipe prompts.
bool isFailedSwipePrompt(int code) {
    return (code >= 1 && code <= 11) || code == 18 || (code >= 28 && code <= 30);
}

// Codes whose text is only shown in the label, with no view changing.
bool isProgressPrompt(int code) { return code == 25 || code == 32 || code == 33; }

// Font from the application settings, applied in init() to the prompt label and both buttons.
QFont formFont() {
    return QFont(QString::fromLatin1(settings::ApplicationFontFamily), settings::ApplicationFontPoints);
}

// With no focus and no auto-default, neither button becomes the dialog's default, so pressing
// Enter triggers neither Cancel nor Retry.
void makeFlatButton(QPushButton* button) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
}

}  // namespace

FingerPrintRegistration::FingerPrintRegistration(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
    setObjectName(QString::fromLatin1(name != nullptr ? name : "FingerPrintRegistration"));
    setModal(modal);
    setMinimumSize(QSize(360, 0));
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap("bkgnd-metal.jpg")));
    setPalette(pal);
    setAutoFillBackground(true);
    setSizeGripEnabled(false);

    FingerPrintRegistrationLayout = new QGridLayout(this);
    FingerPrintRegistrationLayout->setObjectName("FingerPrintRegistrationLayout");
    FingerPrintRegistrationLayout->setContentsMargins(11, 11, 11, 11);
    FingerPrintRegistrationLayout->setSpacing(6);
    // SetFixedSize holds the dialog at its layout's size hint, so it grows or shrinks by itself
    // when a prompt wraps onto more or fewer lines.
    FingerPrintRegistrationLayout->setSizeConstraint(QLayout::SetFixedSize);

    // Stays empty until the first exec(), which lays the three swipe views out in a row inside it.
    SwipeFrame = new QFrame(this);
    SwipeFrame->setObjectName("SwipeFrame");
    SwipeFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    SwipeFrame->setMinimumSize(QSize(300, 0));
    SwipeFrame->setFrameShape(QFrame::NoFrame);
    SwipeFrame->setFrameShadow(QFrame::Plain);
    FingerPrintRegistrationLayout->addWidget(SwipeFrame, 0, 0, 1, 3);

    swipeTextLabel = new QLabel(this);
    swipeTextLabel->setObjectName("swipeTextLabel");
    swipeTextLabel->setMinimumSize(QSize(0, 60));
    QPalette white = swipeTextLabel->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    swipeTextLabel->setPalette(white);
    swipeTextLabel->setAutoFillBackground(true);
    swipeTextLabel->setFrameShape(QFrame::StyledPanel);
    swipeTextLabel->setFrameShadow(QFrame::Sunken);
    swipeTextLabel->setMargin(2);
    swipeTextLabel->setAlignment(Qt::AlignCenter);
    swipeTextLabel->setWordWrap(true);
    FingerPrintRegistrationLayout->addWidget(swipeTextLabel, 1, 0, 1, 3);

    CancelPushButton = new QPushButton(this);
    CancelPushButton->setObjectName("CancelPushButton");
    makeFlatButton(CancelPushButton);
    FingerPrintRegistrationLayout->addWidget(CancelPushButton, 2, 0);

    // The expanding spacer pushes Retry to the right edge, away from Cancel.
    FingerPrintRegistrationLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 1);

    RetryPushButton = new QPushButton(this);
    RetryPushButton->setObjectName("RetryPushButton");
    makeFlatButton(RetryPushButton);
    FingerPrintRegistrationLayout->addWidget(RetryPushButton, 2, 2);

    languageChange();
    resize(QSize(360, 191).expandedTo(minimumSizeHint()));

    // Cancel goes through the overridden reject(), as Escape does, so it is refused while busy_ is
    // set and it cancels the job.
    connect(CancelPushButton, &QPushButton::clicked, this, &FingerPrintRegistration::reject);
    connect(RetryPushButton, &QPushButton::clicked, this, &FingerPrintRegistration::retry);
    init();
}

FingerPrintRegistration::~FingerPrintRegistration() = default;

void FingerPrintRegistration::init() {
    const QFont font = formFont();
    swipeTextLabel->setFont(font);
    CancelPushButton->setFont(font);
    RetryPushButton->setFont(font);
    busy_ = false;
}

void FingerPrintRegistration::languageChange() {
    setWindowTitle(tr("Fingerprint registration"));
    CancelPushButton->setText(tr("Cancel"));
    RetryPushButton->setText(tr("Retry"));
    swipeTextLabel->setText(tr("Please swipe your finger over the sensor."));
}

// Replaces each %1 with the name of finger_. A text without %1 comes back unchanged, so any prompt
// can be passed through here.
QString FingerPrintRegistration::withFingerName(const QString& text) const {
    return QString(text).replace(QLatin1String("%1"), VELTcryptUser::fingerName(finger_));
}

void FingerPrintRegistration::showFirstPrompt() {
    swipeTextLabel->setText(withFingerName(tr("Please swipe your %1 over the sensor.")));
}

// currentView_ must be firstView_ after this, because a first-swipe prompt for the view that is
// already current returns early and leaves the text set by showFirstPrompt.
void FingerPrintRegistration::resetViews() {
    currentView_ = firstView_;
    firstView_->setStepAnimate();
    secondView_->setStepDefault();
    thirdView_->setStepDefault();
    RetryPushButton->hide();
}

int FingerPrintRegistration::exec(VELTcryptUser* user, int finger) {
    // With no user or no drive there is nothing to enrol on, and 0 reads as cancelled.
    if (user == nullptr || user->device == nullptr) return 0;
    user_ = user;
    finger_ = finger;
    // Each run starts without the memory-full state of an earlier run of the same dialog.
    memoryFull_ = false;
    showFirstPrompt();

    // The views are built on the first run only and reused by every later run.
    if (firstView_ == nullptr) {
        auto* row = new QHBoxLayout(SwipeFrame);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        firstView_ = new VELTSwipeCanvasView(SwipeFrame);
        firstView_->setObjectName("firstSwipeView");
        secondView_ = new VELTSwipeCanvasView(SwipeFrame);
        secondView_->setObjectName("secondSwipeView");
        thirdView_ = new VELTSwipeCanvasView(SwipeFrame);
        thirdView_->setObjectName("thirdSwipeView");
        row->addWidget(firstView_);
        row->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(secondView_);
        row->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(thirdView_);
    }
    resetViews();

    // QDialog::exec runs the event loop in which the job's events arrive. It returns 1 after
    // accept(), 0 after reject() and -1 after done(-1).
    if (user_->device->startEnroll(this)) return QDialog::exec();

    // startEnroll refused: the user is told the sensor memory is full and -1 is returned without
    // the dialog ever opening.
    showMessage(tr("Vorda VELT drive"), tr("The VELT sensor memory is full."),
                tr("You have to remove a fingerprint before registering a new one."), MessageIconWarning,
                MessageCancel | MessageDefault | MessageEscape);
    return -1;
}

bool FingerPrintRegistration::event(QEvent* e) {
    // Each job event is a custom event type that carries one int in its value field; any other
    // event goes on to QDialog.
    switch (int(e->type())) {
    case SensorMessageEvent::Type:
        handleSensorMessage(static_cast<SensorMessageEvent*>(e)->value);
        return true;
    case EnrolledEvent::Type: {
        const int slot = static_cast<EnrolledEvent*>(e)->value;
        // A template the user cannot take would be left without a record.
        if (user_ != nullptr && !user_->addFingerTemplate(finger_, slot) && user_->device != nullptr)
            user_->device->discardTemplate(slot);
        accept();
        return true;
    }
    case EnrollFailedEvent::Type:
        handleEnrollFailed(static_cast<EnrollFailedEvent*>(e)->value);
        return true;
    default:
        return QDialog::event(e);
    }
}

void FingerPrintRegistration::handleSensorMessage(int code) {
    // Events only come from a job this dialog started, so the views exist; stay safe anyway.
    if (currentView_ == nullptr) return;
    const QString text = sensorMessageText(code);
    // While a swipe is analysed, Cancel is disabled and busy_ stays set until a failure is
    // reported, so reject() ignores Escape in the meantime.
    if (code == kPromptAnalysing) {
        CancelPushButton->setEnabled(false);
        busy_ = true;
        swipeTextLabel->setText(text);
        currentView_->setStepSucceed();
    } else if (isFailedSwipePrompt(code)) {
        swipeTextLabel->setText(text);
        currentView_->setStepFailed(true);
    } else if (code == kPromptFirstSwipe) {
        // The view that was current keeps its picture.
        if (currentView_ == firstView_) return;
        currentView_ = firstView_;
        firstView_->setStepAnimate();
        swipeTextLabel->setText(withFingerName(text));
    } else if (code == kPromptSecondSwipe || code == kPromptThirdSwipe) {
        VELTSwipeCanvasView* next = code == kPromptSecondSwipe ? secondView_ : thirdView_;
        if (currentView_ == next) return;
        currentView_->setStepSucceed();
        currentView_ = next;
        next->setStepAnimate();
        swipeTextLabel->setText(withFingerName(text));
    } else if (isProgressPrompt(code)) {
        swipeTextLabel->setText(text);
    }
}

void FingerPrintRegistration::handleEnrollFailed(int reason) {
    // The analysis is over, so the dialog may be cancelled again.
    busy_ = false;
    CancelPushButton->setEnabled(true);
    QString detail;
    switch (reason) {
    case EnrollFailTimeout:
        detail = tr("Fingerprint registration timed out.<br>Please retry.");
        break;
    case EnrollFailImagesDiffer:
        detail = tr("The three fingerprint images differ too much. You have to use the same finger the three "
                    "times.<br>Please retry.");
        break;
    case EnrollFailAlreadyRegistered:
        detail = tr("This fingerprint was already registered on the VELT.<br>Please choose another finger.");
        break;
    case EnrollFailMemoryFull:
        detail = tr("The VELT sensor memory is full, the fingerprint could not be registered.<br>You have to "
                    "remove a fingerprint before registering a new one.");
        break;
    case EnrollFailOther:
        // A drive failure: the fatal path with its default texts, which ends the program. Should
        // it come back (the drive objects are gone by then), leave without touching the drive.
        if (user_ != nullptr && user_->device != nullptr) user_->device->reportError(QString(), QString());
        user_ = nullptr;
        QDialog::reject();
        return;
    default:
        break;
    }
    // A reason outside the listed ones leaves detail empty, and only the headline is shown.
    swipeTextLabel->setText(tr("<b>Fingerprint analyzis failed.</b><br>") + detail);
    if (currentView_ != nullptr) currentView_->setStepFailed(false);
    // Retry stays hidden when the memory is full. memoryFull_ makes a later cancel end the dialog
    // with -1, as exec() promises.
    if (reason == EnrollFailMemoryFull) {
        memoryFull_ = true;
        RetryPushButton->hide();
    } else {
        RetryPushButton->show();
    }
}

void FingerPrintRegistration::retry() {
    // Works only after a run has built the views and set user_. EnrollFailOther clears user_, so
    // no retry follows it.
    if (user_ == nullptr || firstView_ == nullptr) return;
    memoryFull_ = false;
    showFirstPrompt();
    resetViews();
    // A refused restart keeps the dialog open with the memory-full text, and Retry stays hidden
    // because resetViews() has hidden it.
    if (!user_->device->startEnroll(this)) {
        swipeTextLabel->setText(
            tr("The VELT sensor memory is full. You have to remove a fingerprint before registering a new one."));
    }
}

void FingerPrintRegistration::reject() {
    // Refused while a swipe is being analysed.
    if (busy_) return;
    if (user_ != nullptr && user_->device != nullptr) {
        // Stop the job first: once it has no receiver it posts nothing and tells the sensor
        // to stop. A template it stored all the same is deleted again.
        user_->device->cancelEnroll();
        user_->removeFingerTemplate(finger_);
    }
    // done(-1) rather than reject() is used so that exec() reports a full memory instead of a
    // plain cancel.
    if (memoryFull_)
        done(-1);
    else
        QDialog::reject();
}
