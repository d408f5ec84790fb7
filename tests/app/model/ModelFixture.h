#pragma once
// One emulated drive plugged into a fresh machine on the virtual clock, the drive object
// the application makes of it, and a receiver that records the jobs' events.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "app/WorkerThreads.h"
#include "drive/channel/ChannelMessage.h"
#include "drive/transport/LibraryStartup.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "tests/support/CommitFailingDisk.h"
#include "tests/support/SensorRecord.h"

namespace modeltest {

// Records the jobs' events in the order they are delivered.
class EventRecorder : public QObject {
public:
    struct Entry {
        int type;
        int value;
        QString text;
        bool operator==(const Entry& o) const { return type == o.type && value == o.value && text == o.text; }
    };
    std::vector<Entry> events;

    bool event(QEvent* e) override {
        const int type = static_cast<int>(e->type());
        if (type == ErrorTextEvent::Type) {
            events.push_back({type, 0, static_cast<ErrorTextEvent*>(e)->text});
            return true;
        }
        if (type >= kFirstWorkerEventType && type <= kLastWorkerEventType) {
            events.push_back({type, static_cast<WorkerEvent*>(e)->value, QString()});
            return true;
        }
        return QObject::event(e);
    }
    void deliver() { QCoreApplication::sendPostedEvents(this); }
};

inline EventRecorder::Entry ev(int type, int value) { return {type, value, QString()}; }

inline std::string describe(const std::vector<EventRecorder::Entry>& events) {
    std::string out;
    for (const auto& e : events) out += std::to_string(e.type) + ":" + std::to_string(e.value) + " ";
    return out;
}

// A virtual clock whose sleeps are recorded, and which can hold every sleeping thread at
// a gate until the test opens it.
class TestClock final : public platform::TimeSource {
public:
    std::uint32_t nowMs() override { return inner_.nowMs(); }
    void sleepMs(std::uint32_t ms) override {
        // Asked on the sleeping thread, outside the lock: it may look at the drive.
        std::function<bool()> when;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            when = closeWhen_;
        }
        const bool close = when && when();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (close && closeWhen_) {
                closeWhen_ = nullptr;
                closed_ = true;
            }
            sleeps_.push_back(ms);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !closed_; });
            --waiting_;
        }
        inner_.sleepMs(ms);
    }
    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    // Closes the gate at the first sleep at which the condition holds, asked on the
    // sleeping thread before it sleeps.
    void closeGateWhen(std::function<bool()> condition) {
        std::lock_guard<std::mutex> lock(mutex_);
        closeWhen_ = std::move(condition);
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // Blocks until a thread waits at the closed gate.
    void awaitSleeper() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }
    std::vector<std::uint32_t> sleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleeps_;
    }
    void clearSleeps() {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.clear();
    }

private:
    platform::VirtualClock inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> sleeps_;
    int waiting_ = 0;
    bool closed_ = false;
    std::function<bool()> closeWhen_;
};

using testsupport::CommitFailingDisk;
using testsupport::recordBytes;

// A fresh world: machine, emulated drive, and (after makeDevice) the drive object.
class World {
public:
    // wrap: what the machine sees of the drive (null: the drive itself).
    using Wrap = std::function<std::shared_ptr<platform::AttachedDisk>(std::shared_ptr<emu::EmulatedDrive>)>;
    explicit World(const std::string& tag, const Wrap& wrap = nullptr) {
        previous_ = platform::setTimeSource(&clock);
        machine.reset();
        ResetLibraryStartup();
        folder = std::filesystem::temp_directory_path() /
                 ("velt-model-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + tag);
        std::filesystem::create_directories(folder);
        emu::DriveOptions options;
        // Room for a FAT32 layout: the formatting job refuses a smaller drive before it sends
        // the mode and the pass phrase.
        options.capacityBytes = 256ull << 20;
        drive = std::make_shared<emu::EmulatedDrive>(options);
        if (wrap)
            machine.attach(wrap(drive));
        else
            machine.attach(drive);
    }
    ~World() {
        clock.openGate();
        cleanDeviceList();
        VELTcryptDevice::setExitHandler(nullptr);
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        ResetLibraryStartup();
        machine.reset();
        drive.reset();
        platform::setTimeSource(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The one drive object deviceList makes of the emulated drive.
    VELTcryptDevice* makeDevice() {
        QList<VELTcryptDevice*>* list = deviceList();
        if (list == nullptr || list->size() != 1) return nullptr;
        device = list->first();
        return device;
    }
    // The drive object, logged in with the factory pass phrase; null, and a failure, when
    // there is none or the drive does not accept the log-in.
    VELTcryptDevice* loggedInDevice() {
        VELTcryptDevice* made = makeDevice();
        EXPECT_NE(made, nullptr);
        if (made == nullptr) return nullptr;
        const int result = made->authenticate(QStringLiteral("KoRun"));
        EXPECT_EQ(result, VELTcryptDevice::AuthAccepted);
        return result == VELTcryptDevice::AuthAccepted ? made : nullptr;
    }
    emu::EmulatedSensor& sensor() { return drive->sensor(); }

    TestClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::shared_ptr<emu::EmulatedDrive> drive;
    VELTcryptDevice* device = nullptr;
    std::filesystem::path folder;

private:
    platform::TimeSource* previous_ = nullptr;
};

}  // namespace modeltest
