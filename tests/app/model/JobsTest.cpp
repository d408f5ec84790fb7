// The jobs end to end against the emulated drive: the pass phrase check and the
// fingerprint enrolment with scripted swipes, the events they post, and a running job
// stopped from the GUI thread. Also the sensor's prompt texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "app/ThreadHandOff.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "drive/sensor/SensorStatus.h"
#include "tests/app/model/ModelFixture.h"
#include "tests/support/TestSupport.h"

// Hands the drive object a job of the test's own, as its start operations would.
class VELTcryptDeviceTestPeer {
public:
    static void adopt(VELTcryptDevice* device, VELTcryptWorkerThread* job) { device->worker_ = job; }
};

using modeltest::describe;
using modeltest::ev;
using modeltest::EventRecorder;
using modeltest::recordBytes;
using modeltest::World;

namespace {

// Runs the job the drive object started to its end and delivers its events.
void finish(VELTcryptDevice* device, EventRecorder& receiver) {
    ASSERT_NE(device->worker(), nullptr);
    device->worker()->wait();
    device->worker()->synchronize();
    receiver.deliver();
}

TEST(PassPhraseJob, ReportsStepsAndTheResult) {
    struct Row {
        const char* what;
        std::function<void(World&)> prepare;
        QString passPhrase;
        std::vector<EventRecorder::Entry> expected;
        bool delayed;
    };
    const auto noop = [](World&) {};
    const Row rows[] = {
        {"right pass phrase", noop, QStringLiteral("KoRun"),
         {ev(ProgressEvent::Type, 0), ev(ProgressEvent::Type, 1), ev(DoneEvent::Type, 0)}, false},
        {"wrong pass phrase", noop, QStringLiteral("KoRux"),
         {ev(ProgressEvent::Type, 0), ev(FailedEvent::Type, 1)}, true},
        {"sensor cannot open", [](World& w) { w.sensor().setCannotOpen(22); }, QStringLiteral("KoRun"),
         {ev(ProgressEvent::Type, 0), ev(FailedEvent::Type, 2)}, true},
        {"record list refused",
         [](World& w) { w.sensor().injectStatus(emu::EmulatedSensor::kCmdList, emu::EmulatedSensor::kRawUnknownCommand); },
         QStringLiteral("KoRun"),
         {ev(ProgressEvent::Type, 0), ev(ProgressEvent::Type, 1), ev(FailedEvent::Type, 2)}, false},
        // A drive that does not answer is the communication failure, not a wrong pass phrase.
        {"drive unplugged", [](World& w) { w.drive->unplug(); }, QStringLiteral("KoRux"),
         {ev(ProgressEvent::Type, 0), ev(FailedEvent::Type, 2)}, true},
        {"template without record cannot be deleted",
         [](World& w) {
             w.sensor().setSlot(2, 77, {});
             w.sensor().injectStatus(emu::EmulatedSensor::kCmdDelete, emu::EmulatedSensor::kRawBadSlot);
         },
         QStringLiteral("KoRun"),
         {ev(ProgressEvent::Type, 0), ev(ProgressEvent::Type, 1), ev(FailedEvent::Type, 2)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("pass");
        VELTcryptDevice* device = w.makeDevice();
        ASSERT_NE(device, nullptr);
        row.prepare(w);
        int exits = 0;
        VELTcryptDevice::setExitHandler([&] { ++exits; });
        EventRecorder receiver;
        device->startAuthentication(&receiver, row.passPhrase);
        finish(device, receiver);
        EXPECT_EQ(receiver.events, row.expected) << describe(receiver.events);
        const std::vector<std::uint32_t> sleeps = w.clock.sleeps();
        ASSERT_FALSE(sleeps.empty());
        EXPECT_EQ(sleeps.back() == AuthenticateWorkerThread::kFailureDelayMs, row.delayed);
        // The job never takes the fatal path itself: its receiver does, on the GUI thread.
        EXPECT_EQ(exits, 0);
        EXPECT_FALSE(device->errorReported());
        device->waitWorker();
        EXPECT_EQ(device->worker(), nullptr);
    }
}

TEST(PassPhraseJob, WrongAttemptsAreNotLimited) {
    World w("retry");
    ASSERT_TRUE(w.sensor().setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
    VELTcryptDevice* device = w.makeDevice();
    ASSERT_NE(device, nullptr);
    EventRecorder receiver;
    for (int i = 0; i < 3; ++i) {
        device->startAuthentication(&receiver, QStringLiteral("wrong%1").arg(i));
        finish(device, receiver);
    }
    device->startAuthentication(&receiver, QStringLiteral("KoRun"));
    finish(device, receiver);
    ASSERT_EQ(receiver.events.size(), 9u) << describe(receiver.events);
    EXPECT_EQ(receiver.events.back(), ev(DoneEvent::Type, 0));
    EXPECT_EQ(device->users().keys(), (QList<int>{4}));
}

// The prompts the sensor sent, as the events the receiver should have had for them.
std::vector<EventRecorder::Entry> promptEvents(World& w) {
    std::vector<EventRecorder::Entry> out;
    for (const std::uint32_t code : w.sensor().promptsSent())
        out.push_back(ev(SensorMessageEvent::Type, static_cast<int>(code)));
    return out;
}

TEST(EnrolmentJob, EndsWithTheNewSlotOrAReason) {
    using Swipes = std::vector<emu::Swipe>;
    const Swipes good = {{300, 7, 0}, {300, 7, 0}, {300, 7, 0}};
    struct Row {
        const char* what;
        std::function<void(World&)> prepare;
        EventRecorder::Entry final;
        bool templateStored;
    };
    const Row rows[] = {
        {"three good swipes", [&](World& w) { w.sensor().setSwipeScript(good); }, ev(EnrolledEvent::Type, 1), true},
        {"a failed swipe on the way",
         [](World& w) { w.sensor().setSwipeScript({{100, 7, 0}, {100, 7, 28}, {100, 7, 0}, {100, 7, 0}}); },
         ev(EnrolledEvent::Type, 1), true},
        {"no finger: time-out", [](World&) {}, ev(EnrollFailedEvent::Type, EnrollFailTimeout), false},
        {"images of different fingers",
         [](World& w) { w.sensor().setSwipeScript({{100, 7, 0}, {100, 7, 0}, {100, 8, 0}}); },
         ev(EnrollFailedEvent::Type, EnrollFailImagesDiffer), false},
        {"finger already registered",
         [](World& w) { w.sensor().setSwipeScript({{100, 55, 0}, {100, 55, 0}, {100, 55, 0}}); },
         ev(EnrollFailedEvent::Type, EnrollFailAlreadyRegistered), false},
        {"sensor memory full",
         [&](World& w) {
             auto options = w.sensor().options();
             options.slotCount = 1;
             w.sensor().setOptions(options);
             w.sensor().setSwipeScript(good);
         },
         ev(EnrollFailedEvent::Type, EnrollFailMemoryFull), false},
        {"store refused otherwise",
         [&](World& w) {
             w.sensor().setSwipeScript(good);
             w.sensor().injectStatus(emu::EmulatedSensor::kCmdStore, emu::EmulatedSensor::kRawBadRequest);
         },
         ev(EnrollFailedEvent::Type, EnrollFailOther), false},
        {"search refused",
         [&](World& w) {
             w.sensor().setSwipeScript(good);
             w.sensor().injectStatus(emu::EmulatedSensor::kCmdSearch, emu::EmulatedSensor::kRawUnknownCommand);
         },
         ev(EnrollFailedEvent::Type, EnrollFailOther), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("enrol");
        // One user's finger is on the sensor already (finger identity 55 in slot 0).
        ASSERT_TRUE(w.sensor().setSlot(0, 55, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->fingerRecords();
        row.prepare(w);

        EventRecorder receiver;
        ASSERT_TRUE(device->startEnroll(&receiver));
        finish(device, receiver);

        std::vector<EventRecorder::Entry> expected = promptEvents(w);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected.front(), ev(SensorMessageEvent::Type, 12));
        expected.push_back(row.final);
        EXPECT_EQ(receiver.events, expected) << describe(receiver.events);
        int used = 0;
        for (const auto& slot : w.sensor().templateSlots()) used += slot.used ? 1 : 0;
        EXPECT_EQ(used, row.templateStored ? 2 : 1);

        // The receiver writes the record of the new template on the GUI thread.
        if (row.templateStored) {
            VELTcryptUser anna(*device->users().value(4));
            ASSERT_TRUE(anna.addFingerTemplate(7, receiver.events.back().value));
            EXPECT_EQ(w.sensor().templateSlots()[1].data, recordBytes(1, 7, 4, "20240131", "Anna"));
        }
        device->waitWorker();
        EXPECT_FALSE(device->errorReported());
    }
}

// An enrolment on a drive or sensor that stops answering is no finger time-out: the link
// that timed out is closed, and the job reports the failure that takes the fatal path.
// The sensor's own time-out (no finger in 120 s) keeps the link open and stays a time-out.
TEST(EnrolmentJob, ALinkThatStopsAnsweringIsNoFingerTimeOut) {
    struct Row {
        const char* what;
        std::function<void(World&)> fault;
        int reason;
        bool linkOpen;
    };
    const Row rows[] = {
        {"no finger", [](World&) {}, EnrollFailTimeout, true},
        {"drive unplugged", [](World& w) { w.drive->unplug(); }, EnrollFailOther, false},
        {"sensor silent", [](World& w) { w.sensor().setSilent(true); }, EnrollFailOther, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("enrol-silent");
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->fingerRecords();
        row.fault(w);
        EventRecorder receiver;
        ASSERT_TRUE(device->startEnroll(&receiver));
        finish(device, receiver);
        ASSERT_FALSE(receiver.events.empty());
        EXPECT_EQ(receiver.events.back(), ev(EnrollFailedEvent::Type, row.reason)) << describe(receiver.events);
        EXPECT_EQ(device->sensorContext()->linkOpen != 0, row.linkOpen);
        device->waitWorker();
    }
    EXPECT_EQ(EnrollWorkerThread::reasonForEnrolStatus(PTErrTimeout), EnrollFailTimeout);
    EXPECT_EQ(EnrollWorkerThread::reasonForEnrolStatus(PTErrTimeout, false), EnrollFailOther);
}

TEST(EnrolmentJob, StoppedWhileRunningPostsNothingMoreAndStopsTheSensor) {
    World w("stop");
    VELTcryptDevice* device = w.loggedInDevice();
    ASSERT_NE(device, nullptr);
    device->fingerRecords();

    // Hold the job at its first wait, with the enrolment not yet sent.
    w.clock.closeGate();
    EventRecorder receiver;
    ASSERT_TRUE(device->startEnroll(&receiver));
    VELTcryptWorkerThread* job = device->worker();
    w.clock.awaitSleeper();
    EXPECT_EQ(job->receiver(), &receiver);

    // The job goes on only once it has been detached.
    std::thread opener([&] {
        while (job->receiver() != nullptr) std::this_thread::yield();
        w.clock.openGate();
    });
    device->waitWorker();
    opener.join();

    EXPECT_EQ(device->worker(), nullptr);
    receiver.deliver();
    EXPECT_TRUE(receiver.events.empty()) << describe(receiver.events);
    // The sensor's first prompt was answered with stop.
    EXPECT_EQ(w.sensor().promptsSent(), (std::vector<std::uint32_t>{12}));
    EXPECT_FALSE(w.sensor().enrolling());
    EXPECT_FALSE(device->errorReported());

    // The callback of the deleted job is withdrawn from the sensor context.
    EXPECT_EQ(device->sensorContext()->callback, nullptr);
    EXPECT_EQ(device->sensorContext()->callbackData, nullptr);
}

// No template without a record, whenever the enrolment is stopped: before the store the
// job stores nothing; once it stored, the template goes again, by the job itself when it
// finds nobody to tell (whoever stopped it), or by cancelEnroll when its EnrolledEvent went
// with its receiver. A template whose record was written is never touched.
TEST(EnrolmentJob, AStoppedEnrolmentLeavesNoTemplateWithoutARecord) {
    using emu::EmulatedSensor;
    struct Row {
        const char* what;
        std::uint16_t stopDuring;  // 0: the job runs to its end first
        bool deliverAndRecord;     // the receiver takes the template and writes its record
        std::size_t stores;
        bool templateLeft;
    };
    const Row rows[] = {
        {"stopped during the search", EmulatedSensor::kCmdSearch, false, 0, false},
        {"stopped during the store", EmulatedSensor::kCmdStore, false, 1, false},
        {"stopped with its EnrolledEvent undelivered", 0, false, 1, false},
        {"template taken and recorded", 0, true, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("stray");
        ASSERT_TRUE(w.sensor().setSlot(0, 55, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->fingerRecords();
        w.sensor().setSwipeScript({{300, 7, 0}, {300, 7, 0}, {300, 7, 0}});
        if (row.stopDuring != 0)
            w.clock.closeGateWhen([&w, command = row.stopDuring] { return w.sensor().commandsExecuted(command) > 0; });

        EventRecorder receiver;
        ASSERT_TRUE(device->startEnroll(&receiver));
        VELTcryptWorkerThread* job = device->worker();
        if (row.stopDuring != 0) {
            // Held at a pause inside that command's exchange; it goes on once detached.
            w.clock.awaitSleeper();
            std::thread opener([&] {
                while (job->receiver() != nullptr) std::this_thread::yield();
                w.clock.openGate();
            });
            device->waitWorker();  // as closing the drive would
            opener.join();
        } else {
            job->wait();
            if (row.deliverAndRecord) {
                receiver.deliver();
                ASSERT_EQ(receiver.events.back().type, EnrolledEvent::Type);
                VELTcryptUser anna(*device->users().value(4));
                ASSERT_TRUE(anna.addFingerTemplate(7, receiver.events.back().value));
            }
            device->cancelEnroll();
            // A template that has its record is nobody's to discard.
            if (row.deliverAndRecord) device->discardTemplate(1);
        }
        EXPECT_EQ(device->worker(), nullptr);
        EXPECT_EQ(w.sensor().commandsExecuted(EmulatedSensor::kCmdStore), row.stores);
        EXPECT_EQ(w.sensor().templateSlots()[1].used, row.templateLeft);
        EXPECT_TRUE(w.sensor().templateSlots()[0].used);
        EXPECT_FALSE(device->errorReported());
        if (!row.deliverAndRecord) {
            receiver.deliver();
            EXPECT_TRUE(receiver.events.empty() || receiver.events.back().type != EnrolledEvent::Type);
        }
    }
}

// A store whose answer goes astray may have been carried out: while the link still answers,
// the job deletes the template the sensor lists without a record before it reports the
// failure; a link that the bad answer closed leaves it to the record list's clean-up at the
// next log-in. A sensor without room stored nothing, and nothing is listed then. The
// template that has its record is never touched.
TEST(EnrolmentJob, AStoreWhoseAnswerGoesAstrayLeavesNoTemplateWithoutARecord) {
    using emu::EmulatedSensor;
    using emu::SensorFault;
    struct Row {
        const char* what;
        std::function<void(World&)> atTheStore;  // armed once the search has run
        int reason;
        std::size_t lists;      // record lists the job asked for
        bool linkOpen;
        bool templateLeft;      // a template without a record after the enrolment
    };
    const auto fault = [](SensorFault f) { return [f](World& w) { w.sensor().injectFault(f); }; };
    const Row rows[] = {
        {"answer cut short", fault(SensorFault::ShortReply), EnrollFailOther, 1, true, false},
        {"answer padded past the buffer", fault(SensorFault::OversizedMultiPart), EnrollFailOther, 1, true, false},
        {"answer out of sequence", fault(SensorFault::WrongSequence), EnrollFailOther, 0, false, true},
        {"answer of an unknown frame kind", fault(SensorFault::UnknownKind), EnrollFailOther, 0, false, true},
        {"no room on the sensor",
         [](World& w) {
             auto options = w.sensor().options();
             options.slotCount = 1;
             w.sensor().setOptions(options);
         },
         EnrollFailMemoryFull, 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("astray");
        ASSERT_TRUE(w.sensor().setSlot(0, 55, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->fingerRecords();
        const std::size_t listsBefore = w.sensor().commandsExecuted(EmulatedSensor::kCmdList);
        w.sensor().setSwipeScript({{300, 7, 0}, {300, 7, 0}, {300, 7, 0}});
        // The search's answer is on its way once the sensor ran it: the next answer is the store's.
        w.clock.closeGateWhen([&w] { return w.sensor().commandsExecuted(EmulatedSensor::kCmdSearch) > 0; });

        EventRecorder receiver;
        ASSERT_TRUE(device->startEnroll(&receiver));
        w.clock.awaitSleeper();
        row.atTheStore(w);
        w.clock.openGate();
        finish(device, receiver);

        ASSERT_FALSE(receiver.events.empty());
        EXPECT_EQ(receiver.events.back(), ev(EnrollFailedEvent::Type, row.reason)) << describe(receiver.events);
        EXPECT_EQ(w.sensor().commandsExecuted(EmulatedSensor::kCmdStore), 1u);
        EXPECT_EQ(w.sensor().commandsExecuted(EmulatedSensor::kCmdList) - listsBefore, row.lists);
        EXPECT_EQ(device->sensorContext()->linkOpen != 0, row.linkOpen);
        const auto sensorSlots = w.sensor().templateSlots();
        EXPECT_EQ(sensorSlots[0].data, recordBytes(1, 6, 4, "20240131", "Anna"));
        const bool left = sensorSlots.size() > 1 && sensorSlots[1].used && sensorSlots[1].data.empty();
        EXPECT_EQ(left, row.templateLeft);
        device->waitWorker();
        EXPECT_FALSE(device->errorReported());

        // The next log-in reads the records and deletes whatever was left without one.
        cleanDeviceList();
        ResetLibraryStartup();
        device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->fingerRecords().keys(), QList<int>({0}));
        int used = 0;
        for (const auto& slot : w.sensor().templateSlots()) used += slot.used ? 1 : 0;
        EXPECT_EQ(used, 1);
    }
}

TEST(EnrolmentJob, DetachedCallbackAnswersStop) {
    PTContext context{};
    EventRecorder receiver;
    EnrollWorkerThread job(&receiver, &context);
    EXPECT_EQ(context.callbackData, &job);
    const struct {
        bool detached;
        std::uint8_t response;
        std::size_t events;
    } rows[] = {{false, 1, 1}, {true, 0, 0}};
    for (const auto& row : rows) {
        if (row.detached) job.detach();
        std::uint8_t response = 1;
        EXPECT_EQ(SensorWorkerThread::sensorCallback(context.callbackData, 1, &response, 13, 0, nullptr, nullptr), 0);
        EXPECT_EQ(response, row.response);
        receiver.events.clear();
        receiver.deliver();
        EXPECT_EQ(receiver.events.size(), row.events);
    }
}

TEST(FormatJob, StartedWithTheChosenModeAndTheNewPassPhrase) {
    struct Row {
        int tripleDES;
        std::uint8_t modeByte;
    };
    for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{7, 1}}) {
        SCOPED_TRACE(row.tripleDES);
        World w("format");
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->tripleDES = row.tripleDES;
        device->newPassPhrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
        EventRecorder receiver;
        device->startFormat(&receiver);
        finish(device, receiver);
        ASSERT_FALSE(receiver.events.empty());
        EXPECT_EQ(receiver.events.front(), ev(ProgressEvent::Type, -3));
        EXPECT_EQ(w.drive->controller().mode(), row.modeByte);
        const char* phrase = "ABCDEFGHabcdefgh12345678";
        EXPECT_EQ(w.drive->controller().passPhrase(), std::vector<std::uint8_t>(phrase, phrase + 24));
        device->waitWorker();
    }
}

// Jobs that end, or do not, when the drive object stops them.
class StartedJob : public VELTcryptWorkerThread {
public:
    explicit StartedJob(QObject* receiver = nullptr) : VELTcryptWorkerThread(receiver) {}
    // Starts the thread and returns once run() is under way.
    void startAndAwait() {
        start();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_; });
    }

protected:
    void started() {
        std::lock_guard lock(mutex_);
        running_ = true;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
};

// Ends as soon as it is detached.
class EndsWhenDetached final : public StartedJob {
public:
    explicit EndsWhenDetached(QObject* receiver) { setReceiver(receiver); }

protected:
    void run() override {
        started();
        while (receiver() != nullptr) QThread::yieldCurrentThread();
    }
};

// Pays no heed to being detached; termination ends it.
class IgnoresDetach final : public StartedJob {
protected:
    void run() override {
        started();
        for (;;) ::pause();
    }
};

// Pays no heed to being detached and outlives its termination, until the test lets it go.
class SurvivesTermination final : public StartedJob {
public:
    void letGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

protected:
    void run() override {
        QThread::setTerminationEnabled(false);
        started();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return letGo_; });
    }

private:
    bool letGo_ = false;
};

// Posts once the test lets it, then reports whether the post found a receiver.
class PostsWhenLetGo final : public StartedJob {
public:
    explicit PostsWhenLetGo(QObject* receiver) : StartedJob(receiver) {}
    void letGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }
    bool posted = true;

protected:
    void run() override {
        started();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return letGo_; });
        }
        posted = postToReceiver(new ProgressEvent(7));
    }

private:
    bool letGo_ = false;
};

// A form that goes away while its job still runs (a dialog destroyed without being closed)
// takes the job's receiver with it: what the job posts afterwards reaches nobody, and what
// it posted before is dropped with the form. Stopping the job later touches nothing of the
// form. Under the address sanitizer the old behaviour was a use after free.
TEST(Jobs, AReceiverThatGoesAwayDetachesItsJob) {
    for (const bool postFirst : {false, true}) {
        SCOPED_TRACE(postFirst ? "one event waiting" : "nothing waiting");
        auto* receiver = new EventRecorder;
        PostsWhenLetGo job(receiver);
        job.startAndAwait();
        if (postFirst) {
            ASSERT_TRUE(job.postToReceiver(new ProgressEvent(1)));
        }
        delete receiver;
        EXPECT_EQ(job.receiver(), nullptr);
        job.letGo();
        ASSERT_TRUE(job.wait(QDeadlineTimer(5000)));
        acceptJobEnd(&job);  // as the drive object does before it deletes a job
        EXPECT_FALSE(job.posted);
        job.detach();  // as the drive object does when it stops the job
        QCoreApplication::processEvents();
    }
}

// Stopping a job: a job that ends when detached is waited for once; one that does not is
// terminated after 5000 ms and waited for 5000 ms more; one that outlives even that is the
// fatal communication error, after which the drive is left alone (the job may still use
// it) and the job is neither deleted nor waited for again. The real-time waits go through
// the drive object's seam: each is asked for its full length, and this test answers at
// once or after a short real wait.
TEST(WaitWorker, AJobThatWillNotEndIsTerminatedThenFatal) {
    struct Row {
        const char* what;
        std::function<StartedJob*(QObject*)> make;
        std::vector<qint64> realWaits;  // what the seam really waits, wait after wait
        std::vector<unsigned long> asked;
        bool fatal;
    };
    const Row rows[] = {
        {"ends when detached", [](QObject* r) { return new EndsWhenDetached(r); }, {5000}, {5000}, false},
        {"ended by its termination", [](QObject*) { return new IgnoresDetach(); }, {0, 5000}, {5000, 5000}, false},
        {"outlives its termination", [](QObject*) { return new SurvivesTermination(); }, {0, 20}, {5000, 5000},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("stuck");
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        std::vector<unsigned long> asked;
        VELTcryptDevice::setThreadWaiter([&](QThread* thread, unsigned long ms) {
            const std::size_t i = asked.size();
            asked.push_back(ms);
            const qint64 real = i < row.realWaits.size() ? row.realWaits[i] : 0;
            return thread->wait(QDeadlineTimer(real));
        });
        std::vector<QString> boxes;
        VELTcryptDevice::setFatalMessageHandler(
            [&](const QString& headline, const QString& text) { boxes.push_back(headline + text); });
        int exits = 0;
        VELTcryptDevice::setExitHandler([&] { ++exits; });

        EventRecorder receiver;
        StartedJob* job = row.make(&receiver);
        job->startAndAwait();
        VELTcryptDeviceTestPeer::adopt(device, job);
        const std::size_t controlsBefore = w.sensor().controlBytes().size();
        device->waitWorker();

        EXPECT_EQ(asked, row.asked);
        if (!row.fatal) {
            // Stopped and deleted (the first job ends only once it has been detached).
            EXPECT_EQ(device->worker(), nullptr);
            EXPECT_TRUE(boxes.empty());
            EXPECT_FALSE(device->errorReported());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], QStringLiteral("The communication with the Vorda VELT drive has failed for an unknown "
                                               "reason. Please quit this application, unplug and replug the Vorda "
                                               "VELT drive."));
            EXPECT_EQ(exits, 1);
            EXPECT_TRUE(device->closed());
            EXPECT_TRUE(theDeviceList.isEmpty());
            // Left alone, and not waited for again by the close of the fatal path.
            EXPECT_EQ(device->worker(), job);
            EXPECT_TRUE(job->isRunning());
            EXPECT_EQ(job->receiver(), nullptr);
            EXPECT_EQ(w.sensor().controlBytes().size(), controlsBefore);
            static_cast<SurvivesTermination*>(job)->letGo();
            EXPECT_TRUE(job->wait(QDeadlineTimer(10000)));
        }
        VELTcryptDevice::setThreadWaiter(nullptr);
    }
}

using testsupport::includesOf;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The jobs reach the drive object only through the interface it hands them: none of their
// files includes the drive object, the users or a form, so the includes run one way.
TEST(JobSources, IncludeNothingAboveThem) {
    const std::filesystem::path app = std::filesystem::path(testsupport::sourceDir()) / "app";
    int files = 0;
    for (const char* name : {"JobHost.h", "WorkerThreads.h", "WorkerThreads.cpp", "FormatWorkerThread.h",
                             "FormatWorkerThread.cpp", "ThreadHandOff.h", "ThreadHandOff.cpp"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::is_regular_file(app / name));
        ++files;
        for (const std::string& target : includesOf(app / name)) {
            EXPECT_NE(target, "app/VELTcryptDevice.h");
            EXPECT_NE(target, "app/VELTcryptUser.h");
            EXPECT_FALSE(startsWith(target, "app/forms/")) << target;
        }
    }
    EXPECT_EQ(files, 7);
}

// Between the application's folders the includes run one way: the start-up (entry and roads)
// reaches the forms, the forms reach the drive object and the jobs, and nothing below
// reaches back up. The hand-off tracking knows the worker events by their range alone, so it
// and the jobs do not include each other either.
TEST(AppSources, IncludesRunOneWay) {
    namespace fs = std::filesystem;
    const fs::path app = fs::path(testsupport::sourceDir()) / "app";
    const struct Rule {
        fs::path folder;                   // every .h and .cpp directly in it
        std::vector<const char*> refused;  // include targets (prefixes) none of them may name
        size_t atLeast;                    // files expected, so that a moved folder is not passed empty
    } rules[] = {
        {app, {"app/forms/", "app/start/"}, 20},
        {app / "forms", {"app/start/"}, 20},
        {app / "images", {"app/forms/", "app/start/"}, 1},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.folder.string());
        size_t files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(rule.folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            for (const std::string& target : includesOf(entry.path()))
                for (const char* prefix : rule.refused)
                    EXPECT_FALSE(startsWith(target, prefix)) << entry.path().filename() << " includes " << target;
        }
        EXPECT_GE(files, rule.atLeast);
    }
    for (const char* name : {"ThreadHandOff.h", "ThreadHandOff.cpp"})
        for (const std::string& target : includesOf(app / name))
            EXPECT_NE(target, "app/WorkerThreads.h") << name;
}

// The drive object's side of the formatting job: a pass phrase change whose commit may have
// reached the drive makes the job's error text say that the drive may now expect the new
// pass phrase, whether the drive took it or not.
TEST(FormatJob, ACommitThatMayHaveLandedIsToldInTheErrorText) {
    const QString note = QStringLiteral(
        "The drive may now expect the new pass phrase. Keep the pass phrase sheet: if this tool asks for the pass "
        "phrase when it starts again, enter the new one.");
    const char* phrase = "ABCDEFGHabcdefgh12345678";
    for (const bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "answer lost" : "commit lost");
        World w("format-commit",
                [carried](auto drive) { return std::make_shared<modeltest::CommitFailingDisk>(drive, carried); });
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        device->newPassPhrase = QString::fromLatin1(phrase);
        EventRecorder receiver;
        device->startFormat(&receiver);
        finish(device, receiver);
        EXPECT_EQ(receiver.events,
                  (std::vector<EventRecorder::Entry>{ev(ProgressEvent::Type, -3), {ErrorTextEvent::Type, 0, note}}))
            << describe(receiver.events);
        const char* held = carried ? phrase : "KoRun";
        EXPECT_EQ(w.drive->controller().passPhrase(), std::vector<std::uint8_t>(held, held + std::strlen(held)));
        device->waitWorker();
    }
}

TEST(SensorMessages, TextsByCode) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {
        {0, "Analyzing image..."},
        {1, "No finger detected.<br>Please reswipe your finger."},
        {12, "Please swipe your %1 over the sensor."},
        {13, "Please swipe your %1 again."},
        {14, "Please swipe your %1 one last time."},
        {15, ""},
        {18, "The sensor seems dirty.<br>Please clean it and reswipe your finger."},
        {25, "Fingerprint successfully scanned."},
        {26, "Fingerprint scan failed."},
        {27, ""},
        {30, "Swipe was too short.<br>Please center your finger and press harder."},
        {31, ""},
        {33, "Scanning finger..."},
        {34, ""},
        {40, ""},
        {-1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(sensorMessageText(row.code), QString::fromLatin1(row.text));
        const SensorMessageEvent event(row.code);
        EXPECT_EQ(sensorMessageText(&event), QString::fromLatin1(row.text));
    }
    int withText = 0;
    for (int code = veltdevicetext::kFirstCode; code <= veltdevicetext::kLastCode; ++code)
        withText += veltdevicetext::sourceText(code) != nullptr ? 1 : 0;
    EXPECT_EQ(withText, 23);
}

TEST(UserTexts, FingerNamesAndPermissions) {
    const char* fingers[] = {"left little finger", "left ring finger",  "left middle finger", "left index",
                             "left thumb",         "right thumb",       "right index",        "right middle finger",
                             "right ring finger",  "right little finger"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(VELTcryptUser::fingerName(i), QString::fromLatin1(fingers[i]));
    EXPECT_TRUE(VELTcryptUser::fingerName(10).isEmpty());
    EXPECT_TRUE(VELTcryptUser::fingerName(-1).isEmpty());
    EXPECT_EQ(VELTcryptUser::permissionText(0), QStringLiteral("Read only"));
    EXPECT_EQ(VELTcryptUser::permissionText(1), QStringLiteral("Read and write"));
    EXPECT_TRUE(VELTcryptUser::permissionText(2).isEmpty());
    EXPECT_TRUE(VELTcryptUser::permissionPixmap(2).isNull());
}

}  // namespace
