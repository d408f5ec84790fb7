/*
 * Wizard page that runs the drive's formatting job once, on its first show, and follows it through
 * the job's posted events. showEvent emits disallowCancel and starts the job with this page as the
 * receiver. event() then turns the job's values into label texts and bar positions, fills the bar
 * and emits nextPage when the job is done, and on an error text disables its widgets and hands the
 * text to the drive's fatal error path. While the job reports that it is waiting for the disk, a
 * timer makes the bar creep forward by itself from where it last stood.
 */
#include "app/forms/FormattingPage.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/WorkerThreads.h"
#include "app/forms/FormStyle.h"
#include "app/images/EmbeddedImages.h"

FormattingPage::FormattingPage(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FormattingPage"));
    setBackgroundPicture(this);

    FormattingPageLayout = new QVBoxLayout(this);
    FormattingPageLayout->setObjectName(QStringLiteral("FormattingPageLayout"));
    FormattingPageLayout->setContentsMargins(0, 0, 0, 0);
    FormattingPageLayout->setSpacing(6);

    frame55 = new QFrame(this);
    frame55->setObjectName(QStringLiteral("frame55"));
    QPalette white = frame55->palette();
    white.setColor(QPalette::Window, QColor(255, 255, 255));
    frame55->setPalette(white);
    frame55->setAutoFillBackground(true);
    frame55->setFrameShape(QFrame::StyledPanel);
    frame55->setFrameShadow(QFrame::Sunken);
    FormattingPageLayout->addWidget(frame55);
    FormattingPageLayout->addItem(new QSpacerItem(20, 29, QSizePolicy::Minimum, QSizePolicy::Fixed));

    frame55Layout = new QGridLayout(frame55);
    frame55Layout->setObjectName(QStringLiteral("frame55Layout"));
    frame55Layout->setContentsMargins(1, 1, 1, 1);
    frame55Layout->setSpacing(6);

    InfoTextLabel = new QLabel(frame55);
    InfoTextLabel->setObjectName(QStringLiteral("InfoTextLabel"));
    InfoTextLabel->setMargin(5);
    InfoTextLabel->setAlignment(Qt::AlignVCenter);
    InfoTextLabel->setWordWrap(true);
    frame55Layout->addWidget(InfoTextLabel, 0, 0, 1, 3);

    FormattingTextLabel = new QLabel(frame55);
    FormattingTextLabel->setObjectName(QStringLiteral("FormattingTextLabel"));
    FormattingTextLabel->setMargin(5);
    frame55Layout->addWidget(FormattingTextLabel, 1, 0, 1, 3);

    frame55Layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 2, 0);
    FormattingProgressBar = new QProgressBar(frame55);
    FormattingProgressBar->setObjectName(QStringLiteral("FormattingProgressBar"));
    // With ProgressSteps at 1000, a job value of 500 puts the bar at half.
    FormattingProgressBar->setRange(0, ProgressSteps);
    FormattingProgressBar->setTextVisible(false);
    FormattingProgressBar->reset();  // no progress until the first value arrives
    frame55Layout->addWidget(FormattingProgressBar, 2, 1);
    frame55Layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 2, 2);
    frame55Layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    timer = new QTimer(this);
    // Each tick every 500 ms adds 4 steps, so creeping from empty to full takes 250 ticks, about
    // two minutes.
    timer->setInterval(CreepIntervalMs);

    languageChange();
    resize(QSize(384, 222).expandedTo(minimumSizeHint()));
    init();
}

void FormattingPage::init() {
    const QFont verdana(QStringLiteral("Verdana"), 8);
    FormattingTextLabel->setFont(verdana);
    InfoTextLabel->setFont(verdana);
    // Connected once here, since init() is called only from the constructor.
    connect(timer, &QTimer::timeout, this, &FormattingPage::timerprogress);
}

// The drive must be set before the page is first shown; without one, showEvent starts no job and
// the page stays as it is.
void FormattingPage::setVELTDevice(VELTcryptDevice* d) { device = d; }

void FormattingPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only the first show starts the job; a window restored later starts nothing.
    if (jobStarted) return;
    jobStarted = true;
    // Cancel is forbidden before the job starts, so the wizard cannot be left once the job is
    // under way.
    emit disallowCancel();
    if (device) device->startFormat(this);
}

void FormattingPage::timerprogress() {
    // The bar never goes past its last step: from a creep of 998, a tick gives 1000, not 1002.
    creep = std::min(creep + CreepStep, ProgressSteps);
    FormattingProgressBar->setValue(creep);
}

bool FormattingPage::event(QEvent* e) {
    switch (static_cast<int>(e->type())) {
    case ProgressEvent::Type: {
        const int value = static_cast<ProgressEvent*>(e)->value;
        // Negative values and zero name stages and only change the text. -2 and -1 also start the
        // creeping timer.
        if (value == -3) {
            FormattingTextLabel->setText(tr("Setting the encryption method and pass phrase..."));
        } else if (value == -2 || value == -1) {
            FormattingTextLabel->setText(tr("Waiting for disk..."));
            timer->start(CreepIntervalMs);
        } else if (value == 0) {
            FormattingTextLabel->setText(tr("Formatting the VELT..."));
        } else {
            // The job's values are input like any other: keep the bar within its steps.
            FormattingProgressBar->setValue(std::clamp(value, 0, ProgressSteps));
            // A real value stops the creep until the job reports waiting again.
            timer->stop();
        }
        return true;
    }
    case DoneEvent::Type:
        // The bar is shown full, whatever the last value was, before the wizard moves on.
        FormattingProgressBar->setValue(ProgressSteps);
        timer->stop();
        InfoTextLabel->setText(tr("Initialization complete"));
        emit nextPage();
        return true;
    case ErrorTextEvent::Type: {
        // The timer stops first so that the bar no longer moves behind the error message.
        timer->stop();
        InfoTextLabel->setEnabled(false);
        FormattingTextLabel->setEnabled(false);
        FormattingProgressBar->setEnabled(false);
        const QString headline = tr("Disk initialization failed.");
        // The job's text is plain, in lines; the box shows rich text.
        const QString text = plainMessageLines(static_cast<ErrorTextEvent*>(e)->text);
        // Closes the drives, shows the message and ends the program.
        if (device) device->reportError(headline, text);
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void FormattingPage::languageChange() {
    setWindowTitle(tr("Initialization"));
    InfoTextLabel->setText(tr("<p align=\"center\"><font size=\"+1\"><b>Initializing... please wait.</b></font></p>"));
    FormattingTextLabel->setText(tr("<p>Formatting...</p>"));
}
