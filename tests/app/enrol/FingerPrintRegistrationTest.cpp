// The fingerprint registration dialog against the in-process emulated drive: scripted swipes,
// the sensor's failures, Retry, Cancel while the sensor waits, and the start refused on a full
// sensor. The enrolment job runs on its own thread as in the program; every protocol wait goes
// through the virtual clock, and the dialog is driven from its own event loop.
#include "app/forms/FingerPrintRegistration.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsScene>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/FingerRecord.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "app/forms/VELTSwipeCanvasView.h"
#include "app/images/EmbeddedImages.h"
#include "drive/transport/LibraryStartup.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "support/AppDriveTest.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "tests/support/TextFit.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A virtual clock that can hold back whoever sleeps past a point of time until the test lets
// it go. The cancel test uses it so that the enrolment cannot time out before the test has
// cancelled it; with the gate open it is a plain virtual clock.
class GatedClock final : public platform::TimeSource {
public:
    std::uint32_t nowMs() override { return static_cast<std::uint32_t>(now_.load()); }
    void sleepMs(std::uint32_t ms) override {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return open_ || now_.load() + ms <= gate_; });
        }
        now_.fetch_add(ms);
    }
    void holdAt(std::uint64_t ms) {
        std::lock_guard lock(mutex_);
        gate_ = ms;
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::uint64_t now() const { return now_.load(); }

private:
    std::atomic<std::uint64_t> now_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t gate_ = 0;
    bool open_ = true;
};

constexpr char kPassPhrase[] = "ABCDEFGHijklmnop12345678";
constexpr int kFinger = 6;  // right index
constexpr Qt::WindowFlags kToolFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::Tool;

std::vector<std::uint8_t> recordBytes(std::uint32_t userId, int finger, const QString& name) {
    FingerRecord record;
    record.setPermission(1);
    record.setFinger(static_cast<std::uint8_t>(finger));
    record.setUserId(userId);
    record.setDate(QByteArray("20240115"));
    record.setName(name);
    return std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.begin() + record.storedLength());
}

std::vector<emu::Swipe> swipes(std::initializer_list<std::uint32_t> fingers) {
    std::vector<emu::Swipe> out;
    for (std::uint32_t f : fingers) out.push_back(emu::Swipe{200, f, 0});
    return out;
}

// Calls `step` from the event loop, turn after turn, until it returns true or the context
// (the dialog under test) is gone. Bounded by turns (a job that never reports fails the test
// instead of hanging it), never by time.
void everyTurn(QObject* context, std::function<bool()> step, int turns = 400000) {
    QTimer::singleShot(0, context, [context, step, turns] {
        if (step()) return;
        if (turns <= 0) {
            ADD_FAILURE() << "the dialog never reached the expected state";
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        everyTurn(context, step, turns - 1);
    });
}

QString withFinger(const char* text) { return QString::fromLatin1(text).arg(VELTcryptUser::fingerName(kFinger)); }
std::string firstPrompt() { return withFinger("Please swipe your %1 over the sensor.").toStdString(); }

const QString kFailedHeadline = "<b>Fingerprint analyzis failed.</b><br>";

class FingerPrintRegistrationTest : public testsupport::AppDriveTest {
protected:
    void SetUp() override {
        previousClock_ = platform::setTimeSource(&clock);
        plugDrive("velt-enrol", kPassPhrase);
        VELTcryptDevice::setFatalMessageHandler([this](const QString& headline, const QString& text) {
            fatalShown = true;
            fatalText = headline + " " + text;
        });
        VELTcryptDevice::setExitHandler([this] { exited = true; });
    }
    void TearDown() override {
        clock.open();
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        VELTcryptDevice::setExitHandler(nullptr);
        unplugAll();
        platform::setTimeSource(previousClock_);
    }

    emu::EmulatedSensor& sensor() { return emulated->sensor(); }

    // The drive object with the sensor open, and a new user who is to get the finger.
    bool openDrive() {
        device = openDevice(kPassPhrase);
        if (device == nullptr) return false;
        user = std::make_unique<VELTcryptUser>(device);
        user->setName("Alice");
        return true;
    }

    VELTSwipeCanvasView* view(FingerPrintRegistration& d, const char* name) {
        return d.findChild<VELTSwipeCanvasView*>(name);
    }
    static QImage background(VELTSwipeCanvasView* v) { return v->scene()->backgroundBrush().texture().toImage(); }

    GatedClock clock;
    VELTcryptDevice* device = nullptr;
    std::unique_ptr<VELTcryptUser> user;
    bool fatalShown = false;
    QString fatalText;
    bool exited = false;

private:
    platform::TimeSource* previousClock_ = nullptr;
};

TEST_F(FingerPrintRegistrationTest, ThreeGoodSwipesStoreTheFingerForTheUser) {
    ASSERT_TRUE(openDrive());
    sensor().setSwipeScript(swipes({3, 3, 3}));

    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    EXPECT_EQ(dialog.objectName(), "FingerPrintRegistration");
    EXPECT_EQ(dialog.windowTitle(), "Fingerprint registration");
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
    QString firstLabel;
    everyTurn(&dialog, [&] {
        if (firstLabel.isEmpty()) firstLabel = dialog.swipeTextLabel->text();
        return !dialog.isVisible();
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 1);

    const std::vector<std::uint32_t> prompts = sensor().promptsSent();
    EXPECT_EQ(prompts, (std::vector<std::uint32_t>{12, 33, 0, 13, 33, 0, 14, 33, 0, 32, 25}));
    EXPECT_EQ(firstLabel.toStdString(), firstPrompt());
    EXPECT_FALSE(dialog.RetryPushButton->isVisible());

    // The template is the user's and carries the user's record.
    const QMap<int, int> fingers = user->fingers();
    ASSERT_TRUE(fingers.contains(kFinger));
    const auto storedSlots = sensor().templateSlots();
    const int slot = fingers.value(kFinger);
    ASSERT_TRUE(slot >= 0 && size_t(slot) < storedSlots.size() && storedSlots[size_t(slot)].used);
    const FingerRecord stored = FingerRecord::fromStored(storedSlots[size_t(slot)].data.data(), storedSlots[size_t(slot)].data.size());
    EXPECT_EQ(stored.name(), "Alice");
    EXPECT_EQ(stored.finger(), kFinger);

    // Every swipe ended on its succeeded picture.
    const QImage succeeded = loadPixmap("swipe-succeed.png").toImage();
    for (const char* name : {"firstSwipeView", "secondSwipeView", "thirdSwipeView"}) {
        ASSERT_NE(view(dialog, name), nullptr) << name;
        EXPECT_EQ(background(view(dialog, name)), succeeded) << name;
    }
}

struct Failure {
    const char* what;
    std::function<void(emu::EmulatedSensor&)> arrange;
    QString detail;
    bool retryShown;
    int cancelResult;
};

TEST_F(FingerPrintRegistrationTest, EachFailureShowsItsReasonAndCancelEndsTheDialog) {
    const Failure failures[] = {
        {"no swipe before the time-out", [](emu::EmulatedSensor&) {},
         "Fingerprint registration timed out.<br>Please retry.", true, 0},
        {"the three images differ", [](emu::EmulatedSensor& s) { s.setSwipeScript(swipes({4, 4, 5})); },
         "The three fingerprint images differ too much. You have to use the same finger the three times.<br>Please "
         "retry.",
         true, 0},
        {"the finger is already registered",
         [](emu::EmulatedSensor& s) {
             s.setSlot(0, 7, recordBytes(9, 2, "Bob"));
             s.setSwipeScript(swipes({7, 7, 7}));
         },
         "This fingerprint was already registered on the VELT.<br>Please choose another finger.", true, 0},
        {"the sensor memory is full",
         [](emu::EmulatedSensor& s) {
             s.injectStatus(emu::EmulatedSensor::kCmdStore, emu::EmulatedSensor::kRawMemoryFull);
             s.setSwipeScript(swipes({8, 8, 8}));
         },
         "The VELT sensor memory is full, the fingerprint could not be registered.<br>You have to remove a "
         "fingerprint before registering a new one.",
         false, -1},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(openDrive());
        f.arrange(sensor());
        const auto slotsBefore = sensor().templateSlots();

        FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
        QString labelAtFailure;
        bool retryAtFailure = false;
        bool cancelAtFailure = false;
        everyTurn(&dialog, [&] {
            if (!dialog.swipeTextLabel->text().startsWith(kFailedHeadline)) return false;
            labelAtFailure = dialog.swipeTextLabel->text();
            retryAtFailure = dialog.RetryPushButton->isVisible();
            cancelAtFailure = dialog.CancelPushButton->isEnabled();
            dialog.CancelPushButton->click();
            return true;
        });
        EXPECT_EQ(dialog.exec(user.get(), kFinger), f.cancelResult);
        EXPECT_EQ(labelAtFailure, kFailedHeadline + f.detail);
        EXPECT_EQ(retryAtFailure, f.retryShown);
        EXPECT_TRUE(cancelAtFailure);
        EXPECT_TRUE(user->fingers().isEmpty());
        const auto slotsAfter = sensor().templateSlots();
        for (size_t i = 0; i < slotsAfter.size(); ++i) {
            EXPECT_EQ(slotsAfter[i].used, slotsBefore[i].used) << "slot " << i;
            EXPECT_EQ(slotsAfter[i].data, slotsBefore[i].data) << "slot " << i;
        }
        EXPECT_EQ(background(view(dialog, "firstSwipeView")) == loadPixmap("swipe-failed.png").toImage() ||
                      background(view(dialog, "thirdSwipeView")) == loadPixmap("swipe-failed.png").toImage(),
                  true);
        EXPECT_FALSE(fatalShown);
    }
}

TEST_F(FingerPrintRegistrationTest, RetryAfterATimeOutStartsOverAndEnrols) {
    ASSERT_TRUE(openDrive());
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    bool retried = false;
    everyTurn(&dialog, [&] {
        if (!retried) {
            if (!dialog.RetryPushButton->isVisible()) return false;
            sensor().setSwipeScript(swipes({2, 2, 2}));
            dialog.RetryPushButton->click();
            retried = true;
            // Back at the first swipe: label, views and buttons as at the start.
            EXPECT_EQ(dialog.swipeTextLabel->text().toStdString(), firstPrompt());
            EXPECT_FALSE(dialog.RetryPushButton->isVisible());
            EXPECT_EQ(background(view(dialog, "secondSwipeView")), loadPixmap("swipe-sensor.png").toImage());
            EXPECT_FALSE(view(dialog, "secondSwipeView")->sprite()->isVisible());
            EXPECT_TRUE(view(dialog, "firstSwipeView")->sprite()->isVisible());
        }
        return !dialog.isVisible();
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 1);
    EXPECT_TRUE(retried);
    EXPECT_GE(clock.now(), 120000u);
    EXPECT_TRUE(user->fingers().contains(kFinger));
}

TEST_F(FingerPrintRegistrationTest, RetryOnASensorThatFilledUpMeanwhileKeepsTheDialogOpen) {
    for (unsigned slot = 0; slot < 9; ++slot) sensor().setSlot(slot, 100 + slot, recordBytes(slot, int(slot), "User"));
    ASSERT_TRUE(openDrive());
    sensor().setSwipeScript(swipes({4, 4, 5}));
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    bool retried = false;
    everyTurn(&dialog, [&] {
        if (!dialog.RetryPushButton->isVisible()) return false;
        // Another template arrives while the dialog shows its failure: the sensor is full now.
        const std::vector<std::uint8_t> bytes = recordBytes(42, 9, "Carol");
        FingerRecord record = FingerRecord::fromStored(bytes.data(), bytes.size());
        device->storeFingerRecord(9, &record);
        dialog.RetryPushButton->click();
        retried = true;
        EXPECT_EQ(dialog.swipeTextLabel->text(),
                  "The VELT sensor memory is full. You have to remove a fingerprint before registering a new one.");
        EXPECT_FALSE(dialog.RetryPushButton->isVisible());
        EXPECT_TRUE(dialog.CancelPushButton->isEnabled());
        EXPECT_TRUE(view(dialog, "firstSwipeView")->sprite()->isVisible());
        EXPECT_TRUE(dialog.isVisible());
        dialog.CancelPushButton->click();
        return true;
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 0);
    EXPECT_TRUE(retried);
    EXPECT_EQ(device->worker(), nullptr);
}

TEST_F(FingerPrintRegistrationTest, CancelWhileTheSensorWaitsStopsTheEnrolment) {
    ASSERT_TRUE(openDrive());
    // No swipe comes; hold the time-out back until the dialog has been cancelled.
    clock.holdAt(clock.now() + 20000);
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    bool cancelled = false;
    everyTurn(&dialog, [&] {
        if (sensor().promptsSent().empty()) return false;
        EXPECT_TRUE(dialog.CancelPushButton->isEnabled());
        clock.open();
        dialog.CancelPushButton->click();
        cancelled = true;
        return true;
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 0);
    EXPECT_TRUE(cancelled);
    // The enrolment ended on the host's "stop", long before its time-out, and stored nothing.
    EXPECT_FALSE(sensor().enrolling());
    EXPECT_LT(clock.now(), 120000u);
    EXPECT_EQ(device->worker(), nullptr);
    EXPECT_EQ(sensor().commandsExecuted(emu::EmulatedSensor::kCmdStore), 0u);
    EXPECT_TRUE(user->fingers().isEmpty());
    for (const auto& s : sensor().templateSlots()) EXPECT_FALSE(s.used);
}

TEST_F(FingerPrintRegistrationTest, PromptsMoveTheViewsAndCancelIsIgnoredWhileAnalysing) {
    // The prompts as the job would post them, delivered straight to the dialog: the order
    // belongs to the sensor, so the dialog must follow whatever comes. Starting the job needs
    // the drive; the enrolment itself is held at its first prompt by the closed clock gate.
    ASSERT_TRUE(openDrive());
    clock.holdAt(clock.now() + 20000);
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    const QImage sensorPic = loadPixmap("swipe-sensor.png").toImage();
    const QImage failedPic = loadPixmap("swipe-failed.png").toImage();
    const QImage succeedPic = loadPixmap("swipe-succeed.png").toImage();
    everyTurn(&dialog, [&] {
        auto* first = view(dialog, "firstSwipeView");
        auto* second = view(dialog, "secondSwipeView");
        auto* third = view(dialog, "thirdSwipeView");
        if (!dialog.isVisible() || !first) return false;
        auto send = [&](int code) {
            SensorMessageEvent e(code);
            dialog.event(&e);
            EXPECT_TRUE(textfit::allTextsFit(&dialog)) << "prompt " << code;
        };
        send(7);  // a failed swipe: the first view fails and will animate again
        EXPECT_EQ(background(first), failedPic);
        EXPECT_EQ(dialog.swipeTextLabel->text(),
                  "Finger is too left on the sensor.<br>Please center your finger and press harder.");
        send(12);  // already at the first swipe: nothing at all
        EXPECT_EQ(background(first), failedPic);
        EXPECT_TRUE(dialog.swipeTextLabel->text().startsWith("Finger is too left"));
        send(0);  // analysing: succeeded picture, Cancel off, Escape ignored
        EXPECT_EQ(background(first), succeedPic);
        EXPECT_FALSE(dialog.CancelPushButton->isEnabled());
        dialog.reject();
        EXPECT_TRUE(dialog.isVisible());
        send(13);
        EXPECT_EQ(background(first), succeedPic);
        EXPECT_TRUE(second->sprite()->isVisible());
        EXPECT_EQ(dialog.swipeTextLabel->text(), withFinger("Please swipe your %1 again."));
        send(16);  // a code without text changes nothing
        EXPECT_EQ(dialog.swipeTextLabel->text(), withFinger("Please swipe your %1 again."));
        send(12);  // back to the first swipe; the second view keeps its picture
        EXPECT_TRUE(first->sprite()->isVisible());
        EXPECT_TRUE(second->sprite()->isVisible());
        EXPECT_EQ(dialog.swipeTextLabel->text().toStdString(), firstPrompt());
        send(14);
        EXPECT_EQ(background(first), succeedPic);
        EXPECT_TRUE(third->sprite()->isVisible());
        EXPECT_EQ(dialog.swipeTextLabel->text(), withFinger("Please swipe your %1 one last time."));
        EXPECT_EQ(background(second), sensorPic);
        // An unknown failure reason: the headline alone, Retry shown, Cancel back on.
        EnrollFailedEvent failed(4);
        dialog.event(&failed);
        EXPECT_TRUE(textfit::allTextsFit(&dialog));
        EXPECT_EQ(dialog.swipeTextLabel->text(), kFailedHeadline);
        EXPECT_TRUE(dialog.RetryPushButton->isVisible());
        EXPECT_TRUE(dialog.CancelPushButton->isEnabled());
        EXPECT_EQ(background(third), failedPic);
        clock.open();
        dialog.CancelPushButton->click();
        return true;
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 0);
    EXPECT_FALSE(fatalShown);
}

TEST_F(FingerPrintRegistrationTest, AFullSensorRefusesTheStartWithAWarning) {
    for (unsigned slot = 0; slot < 10; ++slot) sensor().setSlot(slot, 100 + slot, recordBytes(slot, int(slot), "User"));
    ASSERT_TRUE(openDrive());
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    QString boxText;
    QStringList buttons;
    bool dialogShown = true;
    everyTurn(&dialog, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return false;
        boxText = box->text();
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        dialogShown = dialog.isVisible();
        box->escapeButton()->click();
        return true;
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), -1);
    EXPECT_TRUE(boxText.contains("The VELT sensor memory is full."));
    EXPECT_TRUE(boxText.contains("You have to remove a fingerprint before registering a new one."));
    EXPECT_EQ(buttons, QStringList{"Cancel"});
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(device->worker(), nullptr);
}

TEST_F(FingerPrintRegistrationTest, AnUnknownSensorFailureTakesTheFatalPath) {
    ASSERT_TRUE(openDrive());
    sensor().injectStatus(emu::EmulatedSensor::kCmdEnrol, emu::EmulatedSensor::kRawBadSlot);
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    everyTurn(&dialog, [&] { return fatalShown || !dialog.isVisible(); });
    const int result = dialog.exec(user.get(), kFinger);
    EXPECT_TRUE(fatalShown);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(fatalText.startsWith("The communication with the Vorda VELT drive has failed for an unknown reason."));
    EXPECT_EQ(result, 0);
    user.reset();  // its drive object is gone with the fatal path
}

// The dialog closed by the user once its job has stored the template, with the job's
// events still on their way: the template goes again, since no record will ever name it.
TEST_F(FingerPrintRegistrationTest, RejectedAfterItsJobStoredDeletesTheTemplate) {
    ASSERT_TRUE(openDrive());
    sensor().setSwipeScript(swipes({3, 3, 3}));
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    bool rejected = false;
    everyTurn(&dialog, [&] {
        // The first turn comes before any event of the job: wait for the job to finish, so
        // that the dialog sees none of them (not even "analysing", which would lock Cancel).
        if (device->worker() == nullptr) return false;
        device->worker()->wait();
        dialog.reject();
        rejected = true;
        return true;
    });
    EXPECT_EQ(dialog.exec(user.get(), kFinger), 0);
    EXPECT_TRUE(rejected);
    EXPECT_EQ(sensor().commandsExecuted(emu::EmulatedSensor::kCmdStore), 1u);
    for (const auto& s : sensor().templateSlots()) EXPECT_FALSE(s.used);
    EXPECT_TRUE(user->fingers().isEmpty());
    EXPECT_EQ(device->worker(), nullptr);
    EXPECT_FALSE(fatalShown);
    // Nothing of the stopped job comes afterwards.
    QCoreApplication::sendPostedEvents(&dialog);
    EXPECT_TRUE(user->fingers().isEmpty());
    EXPECT_FALSE(fatalShown);
}

// A drive unplugged during the enrolment is no finger time-out: no "timed out" text and
// no Retry that would only repeat it, but the fatal path saying that the drive no longer
// responds.
TEST_F(FingerPrintRegistrationTest, AnUnpluggedDriveIsNoTimeOut) {
    ASSERT_TRUE(openDrive());
    emulated->unplug();
    FingerPrintRegistration dialog(nullptr, nullptr, false, kToolFlags);
    bool retryShown = false;
    QString label;
    everyTurn(&dialog, [&] {
        retryShown = retryShown || dialog.RetryPushButton->isVisible();
        label = dialog.swipeTextLabel->text();
        return fatalShown || !dialog.isVisible();
    });
    const int result = dialog.exec(user.get(), kFinger);
    EXPECT_TRUE(fatalShown);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(fatalText.startsWith("The Vorda VELT drive no longer responds.")) << fatalText.toStdString();
    EXPECT_FALSE(retryShown);
    EXPECT_FALSE(label.contains("timed out"));
    EXPECT_EQ(result, 0);
    user.reset();  // its drive object is gone with the fatal path
}

}  // namespace
