// The formatting page following the initialisation and formatting job: a scripted run of
// the job's events, the fatal path, and the whole job against the emulated drive.
#include "tests/app/wizard/WizardFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <vector>

#include "app/WorkerThreads.h"
#include "app/forms/FormattingPage.h"
#include "drive/channel/SecureChannel.h"

namespace {

// Looks up the label by object name and returns "<missing>" when there is none, so a missing label
// fails the equality check with a readable value instead of dereferencing null.
QString labelText(FormattingPage& page, const char* name) {
    auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Posts the event and then at once sends the page's posted events, so the page handles it before
// the next check runs; a post alone would leave it queued until the event loop turns.
void deliver(FormattingPage& page, QEvent* event) {
    QCoreApplication::postEvent(&page, event);
    QCoreApplication::sendPostedEvents(&page);
}

// The page's texts are compared exactly, markup included, so any change to their HTML breaks these
// checks.
const QString kStartText = QStringLiteral("<p>Formatting...</p>");
const QString kSetting = QStringLiteral("Setting the encryption method and pass phrase...");
const QString kWaiting = QStringLiteral("Waiting for disk...");
const QString kFormatting = QStringLiteral("Formatting the VELT...");
const QString kInitializing =
    QStringLiteral("<p align=\"center\"><font size=\"+1\"><b>Initializing... please wait.</b></font></p>");

// Drives the page by hand with the events the job would post, without a drive or worker thread,
// and checks the label, bar and timer after each one.
TEST(FormattingPageEvents, ASuccessfulJobMovesTextBarAndTimerThenTheWizard) {
    FormattingPage page;
    auto* bar = page.findChild<QProgressBar*>(QStringLiteral("FormattingProgressBar"));
    ASSERT_NE(bar, nullptr);
    QTimer* timer = page.progressTimer();
    QSignalSpy next(&page, SIGNAL(nextPage()));
    QSignalSpy completed(&page, SIGNAL(pageCompleted(bool)));

    EXPECT_EQ(page.windowTitle(), QStringLiteral("Initialization"));
    EXPECT_EQ(labelText(page, "FormattingTextLabel"), kStartText);
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_LT(bar->value(), bar->minimum());  // no progress until the first value

    // Each step: what arrives (or a tick of the creeping bar), then what the page shows.
    // -1 for the bar means "no progress shown yet".
    struct Step {
        const char* what;
        std::function<void()> act;
        QString text;
        int bar;
        bool timerRuns;
    };
    // Read top to bottom, the steps show the rules. -2 starts the timer, and each tick adds 4 to
    // the bar: 4, 8. -1 restarts the timer but keeps 8, and the next tick gives 12. 0 changes only
    // the text. The first positive value, 125, replaces the crept value and stops the timer. A
    // later 5000 is clamped to the maximum of 1000.
    const Step steps[] = {
        {"-3", [&] { deliver(page, new ProgressEvent(-3)); }, kSetting, -1, false},
        {"-2 starts the creeping bar", [&] { deliver(page, new ProgressEvent(-2)); }, kWaiting, -1, true},
        {"tick", [&] { page.timerprogress(); }, kWaiting, 4, true},
        {"tick", [&] { page.timerprogress(); }, kWaiting, 8, true},
        {"-1 restarts the timer; the bar goes on from where it stood", [&] { deliver(page, new ProgressEvent(-1)); },
         kWaiting, 8, true},
        {"tick", [&] { page.timerprogress(); }, kWaiting, 12, true},
        {"0: the formatter starts, the bar keeps creeping", [&] { deliver(page, new ProgressEvent(0)); }, kFormatting,
         12, true},
        {"tick", [&] { page.timerprogress(); }, kFormatting, 16, true},
        {"0 again changes nothing", [&] { deliver(page, new ProgressEvent(0)); }, kFormatting, 16, true},
        {"first positive value stops the timer", [&] { deliver(page, new ProgressEvent(125)); }, kFormatting, 125,
         false},
        {"second FAT", [&] { deliver(page, new ProgressEvent(750)); }, kFormatting, 750, false},
        {"formatter done", [&] { deliver(page, new ProgressEvent(999)); }, kFormatting, 999, false},
        {"a value beyond the bar is held at its end", [&] { deliver(page, new ProgressEvent(5000)); }, kFormatting,
         1000, false},
    };
    // After every step the info label stays the same. The timer, when running, ticks every 500 ms,
    // and nothing has moved the wizard on yet.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(labelText(page, "FormattingTextLabel"), step.text);
        EXPECT_EQ(labelText(page, "InfoTextLabel"), kInitializing);
        // A negative expected bar means the bar still sits below its minimum, as it did before any
        // value came.
        if (step.bar < 0) {
            EXPECT_LT(bar->value(), bar->minimum());
        } else {
            EXPECT_EQ(bar->value(), step.bar);
        }
        EXPECT_EQ(timer->isActive(), step.timerRuns);
        if (timer->isActive()) {
            EXPECT_EQ(timer->interval(), 500);
        }
        EXPECT_EQ(next.count(), 0);
    }

    // A -1 after a positive value starts the timer again, so the DoneEvent arrives while the timer
    // runs. Done must stop it and fill the bar to 1000, even though the last value was 300.
    deliver(page, new ProgressEvent(-2));  // the timer runs again: DoneEvent stops it
    deliver(page, new ProgressEvent(300));
    deliver(page, new ProgressEvent(-1));
    ASSERT_TRUE(timer->isActive());
    deliver(page, new DoneEvent(0));
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(labelText(page, "InfoTextLabel"), QStringLiteral("Initialization complete"));
    EXPECT_EQ(next.count(), 1);
    EXPECT_EQ(completed.count(), 0);  // the page never lets Next on: it leaves by itself
}

// The exit and fatal-message handlers are static and capture locals by reference, so TearDown
// clears them before those locals are gone.
class FormattingPageDrive : public wizardtest::FactoryDriveTest {
protected:
    void TearDown() override {
        VELTcryptDevice::setExitHandler(nullptr);
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        FactoryDriveTest::TearDown();
    }
};

TEST_F(FormattingPageDrive, AFailedJobTakesTheFatalPathWithItsText) {
    struct Row {
        const char* what;
        QString errorText;
        QString boxText;  // the start of the box's rich text: the job's plain text, lines kept
    };
    // The third row shows how the box text is built from the job's text: <, >, & and " become
    // entities and the newline becomes <br>. With a null error text, the box text must start with
    // a single blank.
    const Row rows[] = {
        {"failure before formatting: null text", QString(), QString()},
        {"formatter failure", QStringLiteral("The system returned the following error: Write ROOT directory Error"),
         QStringLiteral("The system returned the following error: Write ROOT directory Error")},
        {"formatter failure with markup characters, then the note",
         QStringLiteral("The system returned the following error: <b>Write</b> & FAT1 \"Error\" \nThe drive may now "
                        "expect the new pass phrase."),
         QStringLiteral("The system returned the following error: &lt;b&gt;Write&lt;/b&gt; &amp; FAT1 &quot;Error&quot; "
                        "<br>The drive may now expect the new pass phrase.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        VELTcryptDevice* device = findDevice();
        ASSERT_NE(device, nullptr);

        // Fresh counters and handlers for each row, so every row must record exactly one headline,
        // one text and one exit.
        int exits = 0;
        QStringList shown;
        VELTcryptDevice::setExitHandler([&] { ++exits; });
        VELTcryptDevice::setFatalMessageHandler(
            [&](const QString& headline, const QString& text) { shown << headline << text; });

        FormattingPage page;
        page.setVELTDevice(device);
        QSignalSpy next(&page, SIGNAL(nextPage()));
        // -3 then -2 get the creeping timer running first, so the check that the error stops it
        // means something.
        deliver(page, new ProgressEvent(-3));
        deliver(page, new ProgressEvent(-2));
        ASSERT_TRUE(page.progressTimer()->isActive());
        deliver(page, new ErrorTextEvent(row.errorText));

        EXPECT_FALSE(page.progressTimer()->isActive());
        // On the fatal path all three parts of the page are disabled. The page does not just hide
        // them.
        for (const char* name : {"InfoTextLabel", "FormattingTextLabel", "FormattingProgressBar"}) {
            auto* widget = page.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(widget, nullptr);
            EXPECT_FALSE(widget->isEnabled()) << name;
        }
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[0], QStringLiteral("Disk initialization failed."));
        // The job's text is followed by a blank and then the closing instruction. For example, in
        // the first row the box text starts with " ".
        EXPECT_TRUE(shown[1].startsWith(row.boxText + QStringLiteral(" "))) << shown[1].toStdString();
        EXPECT_TRUE(shown[1].endsWith(QStringLiteral("Please quit this application, unplug and replug the Vorda VELT drive.")));
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(next.count(), 0);
        // The row ends with cleanDeviceList before the next row calls findDevice again.
        cleanDeviceList();
    }
}

TEST_F(FormattingPageDrive, ShownOnceTheJobConfiguresTheDriveAndTheWizardMovesOn) {
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    // The working directory is switched to the test's folder for the job's file copying, and
    // switched back after the loop, before the checks.
    fs::current_path(folder);  // the job copies the autorun files from here; none is fine
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    device->newPassPhrase = QStringLiteral("ABCDEFGHijklmnop12345678");
    device->tripleDES = 1;

    // What the page receives, in order.
    struct Recorder : QObject {
        std::vector<int> progress;
        int done = 0;
        int errors = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == static_cast<QEvent::Type>(ProgressEvent::Type))
                progress.push_back(static_cast<ProgressEvent*>(e)->value);
            if (e->type() == static_cast<QEvent::Type>(DoneEvent::Type)) ++done;
            if (e->type() == static_cast<QEvent::Type>(ErrorTextEvent::Type)) ++errors;
            return false;
        }
    } recorder;

    FormattingPage page;
    page.setVELTDevice(device);
    page.installEventFilter(&recorder);
    QSignalSpy disallow(&page, SIGNAL(disallowCancel()));
    QSignalSpy next(&page, SIGNAL(nextPage()));
    // The first show emits disallowCancel and starts the job. Hiding and showing again must not
    // emit it or start a second job.
    page.show();
    EXPECT_EQ(disallow.count(), 1);
    page.hide();
    page.show();  // a second show starts nothing
    EXPECT_EQ(disallow.count(), 1);

    // Turns the event loop until the page asks for the next page or an error text arrives. It
    // gives up after 200000 turns so a stuck job cannot hang the test.
    for (int turn = 0; turn < 200000 && next.isEmpty() && recorder.errors == 0; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Waits for the worker to finish, then delivers whatever it posted last, so the recorder's
    // counts are complete.
    device->waitWorker();
    QCoreApplication::processEvents();
    fs::current_path(home);

    EXPECT_EQ(recorder.errors, 0);
    EXPECT_EQ(recorder.done, 1);
    EXPECT_EQ(next.count(), 1);
    // At least five values: the fixed start -3, -2, -1, 0, then formatter progress ending at 999.
    // The bar itself ends at 1000, which Done sets.
    ASSERT_GE(recorder.progress.size(), 5u);
    EXPECT_EQ((std::vector<int>(recorder.progress.begin(), recorder.progress.begin() + 4)),
              (std::vector<int>{-3, -2, -1, 0}));
    EXPECT_EQ(recorder.progress.back(), 999);
    EXPECT_EQ(page.findChild<QProgressBar*>(QStringLiteral("FormattingProgressBar"))->value(), 1000);
    // The emulated controller must hold the 24 characters of the new pass phrase as bytes, and be
    // in triple DES mode because tripleDES was set to 1.
    const std::vector<std::uint8_t> expected{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'i', 'j', 'k', 'l',
                                             'm', 'n', 'o', 'p', '1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(emulated->controller().passPhrase(), expected);
    EXPECT_EQ(emulated->controller().mode(), SecureChannel::kModeTripleDes);  // Triple DES on the wire
}

}  // namespace
