// The library's entry points against the in-process emulated drive plugged into the
// machine model, on the virtual clock, on both roads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drive/DriveDevice.h"
#include "drive/transport/Discovery.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "tests/drive/transport/MachineFixture.h"

namespace {

using transporttest::kVeltPathA;
using transporttest::kVeltPathB;

// Writes one sector of a plain stand-in disk through its vendor write command.
void putSector(platform::PlainDisk& disk, std::uint32_t lba, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> sector(512, 0);
    std::memcpy(sector.data(), bytes.data(), std::min<std::size_t>(bytes.size(), 512));
    platform::ScsiExchange x;
    x.cdb[0] = 0xDA;
    x.cdb[2] = static_cast<std::uint8_t>(lba >> 24);
    x.cdb[3] = static_cast<std::uint8_t>(lba >> 16);
    x.cdb[4] = static_cast<std::uint8_t>(lba >> 8);
    x.cdb[5] = static_cast<std::uint8_t>(lba);
    x.cdb[8] = 1;
    x.cdbLength = 10;
    x.direction = platform::DataDirection::Out;
    x.data = sector.data();
    x.length = 512;
    ASSERT_TRUE(disk.execute(x));
}

std::vector<std::uint8_t> text(const char* s, bool withZero = true) {
    return std::vector<std::uint8_t>(s, s + std::strlen(s) + (withZero ? 1 : 0));
}

// Holds the drives an enumeration found, one reference each.
struct Found {
    std::vector<DriveDevice*> drives;
    bool ok = false;
    ~Found() {
        for (auto* d : drives) d->release();
    }
};

void enumerate(Found& found) {
    RefList list;
    found.ok = EnumerateDrives(&list);
    list.rewind();
    while (RefCounted* entry = list.next(0)) found.drives.push_back(static_cast<DriveDevice*>(entry->addRef()));
}

class DriveDeviceTest : public transporttest::MachineTest {
protected:
    std::shared_ptr<emu::EmulatedDrive> plugEmulatedDrive(emu::DriveOptions options = {}) {
        if (options.imagePath.empty()) options.imagePath = (folder / "volume.img").string();
        options.capacityBytes = 64ull << 20;
        auto drive = std::make_shared<emu::EmulatedDrive>(options);
        machine.attach(drive);
        return drive;
    }
    // Starts a case afresh: no disks, and the library's start-up forgotten.
    void freshMachine() {
        machine.reset();
        ResetLibraryStartup();
    }
    // The one drive an enumeration finds, held by `found`; null (and a failure) when it finds
    // none or more than one.
    static DriveDevice* onlyDrive(Found& found) {
        enumerate(found);
        EXPECT_EQ(found.drives.size(), 1u);
        return found.drives.size() == 1 ? found.drives[0] : nullptr;
    }
    std::size_t mailboxWrites() const {
        std::size_t n = 0;
        for (const auto& e : machine.trace())
            if ((e.call == "passThrough" || e.call == "aspiCommand") && !e.cdb.empty() && e.cdb[0] == 0xDA) ++n;
        return n;
    }

    void SetUp() override {
        MachineTest::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("velt-device-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        MachineTest::TearDown();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

TEST_F(DriveDeviceTest, EnumerationKeepsOnlyDisksWithAnExactSignature) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> lba1;
        std::vector<std::uint8_t> lba33;
        bool failFirstLba1Read;
        bool expectDrive;
        int expectState;
    };
    std::vector<std::uint8_t> kind0Longer = text("Vorda VeltDrive Disk");
    kind0Longer[20] = 'X';  // the terminating zero is part of the comparison
    const Row rows[] = {
        {"unlocked", text("Vorda VeltDrive Disk"), {}, false, true, DriveStateUnlocked},
        {"configuration", text("Vorda VeltDrive Configuration Disk"), {}, false, true, DriveStateLocked},
        {"authentified", text("Vorda VeltDrive Authentified Disk"), {}, false, true, DriveStateAuthenticated},
        {"onlyAtLba33", {}, text("Vorda VeltDrive Configuration Disk"), false, true, DriveStateLocked},
        {"nonZeroAfterSignature", kind0Longer, {}, false, false, 0},
        {"withoutZero", text("Vorda VeltDrive Disk", false), {}, false, true, DriveStateUnlocked},
        {"noSignature", text("Vorda VeltDrive"), {}, false, false, 0},
        {"lba1ReadFails", {}, text("Vorda VeltDrive Configuration Disk"), true, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshMachine();
        auto disk = transporttest::veltDisk(kVeltPathA);
        if (!row.lba1.empty()) putSector(*disk, 1, row.lba1);
        if (!row.lba33.empty()) putSector(*disk, 33, row.lba33);
        machine.attach(disk);
        if (row.failFirstLba1Read) {
            platform::FaultRule rule;
            rule.fault = platform::Fault::PassThroughFails;
            rule.opcode = 0xD8;
            rule.times = 1;
            machine.inject(rule);
        }
        Found found;
        enumerate(found);
        EXPECT_TRUE(found.ok);  // a drive disk was there, signature or not
        ASSERT_EQ(found.drives.size(), row.expectDrive ? 1u : 0u);
        if (row.expectDrive) {
            EXPECT_EQ(found.drives[0]->setupState(), row.expectState);
        }
    }
}

TEST_F(DriveDeviceTest, EnumerationWithoutDriveDisks) {
    EXPECT_FALSE(EnumerateDrives(nullptr));
    platform::PlainDisk::Config config;
    config.interfacePath = kVeltPathB;
    config.vendor = "Vorda  ";  // one blank short: not the drive's identification
    config.product = "VELT crypt drive";
    config.blockCount = 100;
    machine.attach(std::make_shared<platform::PlainDisk>(config));
    Found found;
    enumerate(found);
    EXPECT_FALSE(found.ok);
    EXPECT_TRUE(found.drives.empty());
}

// The disk's size as READ CAPACITY gave it when the drive was found, which is all that is
// known of the volume before the drive is changed: a last block of 0xFFFFFFFF is 2^32
// blocks, not none; an unanswered READ CAPACITY gives no size, and so does the drive once
// released. The disk asked again later gives its size the same way.
TEST_F(DriveDeviceTest, CapacityIsWhatTheDiskReportedWhenFound) {
    const struct {
        const char* name;
        std::uint64_t capacity;
        bool unanswered;
        std::uint64_t expected;
    } rows[] = {
        {"100 MiB", 100ull << 20, false, 100ull << 20},
        {"a block and a part", 512 + 100, false, 512},
        {"2 TiB, the largest READ CAPACITY (10) tells", 2ull << 40, false, 2ull << 40},
        {"past 2 TiB", 3ull << 40, false, 2ull << 40},
        {"READ CAPACITY unanswered", 100ull << 20, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshMachine();
        emu::DriveOptions options;  // no volume file: only the disk's answers count here
        options.capacityBytes = row.capacity;
        auto emulated = std::make_shared<emu::EmulatedDrive>(options);
        machine.attach(emulated);
        if (row.unanswered) emulated->injectFault(emu::ScsiFault::FailReadCapacity);
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->capacityBytes(), row.expected);
        // Asked again, the disk answers, counted the same way; what the drive was found
        // with stays as it was.
        const std::uint64_t commands = emulated->commandCount();
        EXPECT_EQ(drive->askCapacityBytes(), row.unanswered ? row.capacity : row.expected);
        EXPECT_EQ(emulated->commandCount(), commands + 1);
        EXPECT_EQ(drive->capacityBytes(), row.expected);
        // Unanswered again: no size.
        emulated->injectFault(emu::ScsiFault::FailReadCapacity);
        EXPECT_EQ(drive->askCapacityBytes(), 0u);
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        ASSERT_TRUE(drive->releaseDrive());
        EXPECT_EQ(drive->capacityBytes(), 0u);
        EXPECT_EQ(drive->askCapacityBytes(), 0u);
    }
}

TEST_F(DriveDeviceTest, AuthenticationTable) {
    struct Row {
        const char* name;
        const char* drivePhrase;  // null: factory state
        const char* tried;
        bool expect;
        std::size_t keyExchanges;
    };
    const Row rows[] = {
        {"factoryRight", nullptr, secrets::kFactoryPassPhrase, true, 1},
        {"factoryWrong", nullptr, "wrong", false, 2},
        {"configuredRight", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX", true, 1},
        {"configuredWrong", "ABCDEFGHIJKLMNOPQRSTUVWX", secrets::kFactoryPassPhrase, false, 2},
        {"configuredEmpty", "ABCDEFGHIJKLMNOPQRSTUVWX", "", false, 0},
        {"configuredNull", "ABCDEFGHIJKLMNOPQRSTUVWX", nullptr, false, 0},
        {"latin1", "caf\xe9 \xfc\xdf", "caf\xe9 \xfc\xdf", true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshMachine();
        auto emulated = plugEmulatedDrive();
        if (row.drivePhrase) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(row.drivePhrase);
            emulated->controller().setPassPhrase(std::vector<std::uint8_t>(p, p + std::strlen(row.drivePhrase)));
        }
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->setupState(), DriveStateLocked);
        machine.clearTrace();
        EXPECT_EQ(drive->authenticate(row.tried), row.expect);
        // Every refusal is the drive's own answer (or, for an empty phrase, the answer it
        // would give), never taken for a drive that did not answer.
        EXPECT_EQ(drive->lastFault(), row.expect ? ChannelFault::None : ChannelFault::Refused);
        EXPECT_EQ(emulated->controller().commandsSeen(0x0001), row.keyExchanges);
        if (row.keyExchanges == 0) {
            EXPECT_EQ(mailboxWrites(), 0u);
        }
        EXPECT_EQ(emulated->diskKind(), row.expect ? 2 : 1);
    }
}

// One spoilt answer during the key agreement costs the first attempt only: the second
// agrees on keys that work for the following commands.
TEST_F(DriveDeviceTest, SecondAttemptRecoversFromOneSpoiltAnswer) {
    struct Row {
        const char* name;
        void (*spoil)(emu::Controller&);
    };
    const Row rows[] = {
        {"mac", [](emu::Controller& c) { c.corruptNextReplyMac(); }},
        {"command", [](emu::Controller& c) { c.wrongCommandNext(); }},
        {"dropped", [](emu::Controller& c) { c.dropNextReply(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshMachine();
        auto emulated = plugEmulatedDrive();
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        row.spoil(emulated->controller());
        EXPECT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_EQ(emulated->controller().commandsSeen(0x0001), 2u);
        EXPECT_TRUE(drive->setEncryptionMode(EncryptionModeTripleDES));
        ASSERT_NE(drive->openSensor(), nullptr);
        const std::uint8_t* list = nullptr;
        EXPECT_EQ(PTFingerList(drive->sensor(), &list), 0);
    }
}

// The disk that cannot be reached before any message goes out, its signature read failing
// once included, is a drive that does not answer, never a refusal of the pass phrase; the
// next attempt goes through.
TEST_F(DriveDeviceTest, AuthenticateGivesFalseWhenTheDiskCannotBeOpened) {
    struct Row {
        const char* what;
        platform::Fault fault;
        std::uint32_t times;
    };
    const Row rows[] = {
        {"disk cannot be opened", platform::Fault::OpenFails, 0xFFFFFFFFu},
        {"signature read fails once", platform::Fault::PassThroughFails, 1},
        {"signature read's answer lost once", platform::Fault::AnswerLost, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshMachine();
        plugEmulatedDrive();
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        platform::FaultRule rule;
        rule.fault = row.fault;
        rule.times = row.times;
        machine.inject(rule);
        EXPECT_FALSE(drive->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_EQ(drive->lastFault(), ChannelFault::NoAnswer);
        machine.clearFaults();
        EXPECT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_EQ(drive->lastFault(), ChannelFault::None);
    }
}

// A drive that stops answering is told apart from one that refuses: after an unplug, every
// way of reaching it ends in NoAnswer, the sensor commands included; a sensor that stops
// answering behind a drive that still answers does not.
TEST_F(DriveDeviceTest, ADriveThatStopsAnsweringIsNoRefusal) {
    struct Row {
        const char* name;
        void (*fault)(emu::EmulatedDrive&);
        ChannelFault afterSensorCommand;
        ChannelFault afterAuthenticate;
    };
    const Row rows[] = {
        {"unplugged", [](emu::EmulatedDrive& d) { d.unplug(); }, ChannelFault::NoAnswer, ChannelFault::NoAnswer},
        {"mailbox reads fail", [](emu::EmulatedDrive& d) { d.injectFault(emu::ScsiFault::FailMailboxRead, 100000); },
         ChannelFault::NoAnswer, ChannelFault::NoAnswer},
        {"sensor silent", [](emu::EmulatedDrive& d) { d.sensor().setSilent(true); }, ChannelFault::None,
         ChannelFault::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        freshMachine();
        auto emulated = plugEmulatedDrive();
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        ASSERT_NE(drive->openSensor(), nullptr);
        row.fault(*emulated);
        const std::uint8_t* list = nullptr;
        EXPECT_NE(PTFingerList(drive->sensor(), &list), 0);
        EXPECT_EQ(drive->lastFault(), row.afterSensorCommand);
        EXPECT_EQ(drive->authenticate(secrets::kFactoryPassPhrase), row.afterAuthenticate == ChannelFault::None);
        EXPECT_EQ(drive->lastFault(), row.afterAuthenticate);
    }
}

TEST_F(DriveDeviceTest, ModeSensorControlAndOpenSensorTwice) {
    auto emulated = plugEmulatedDrive();
    Found found;
    DriveDevice* drive = onlyDrive(found);
    ASSERT_NE(drive, nullptr);

    machine.clearTrace();
    EXPECT_FALSE(drive->setSensorMode(SensorModeNormal));  // no tunnel yet
    EXPECT_EQ(mailboxWrites(), 0u);

    ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
    machine.clearTrace();
    EXPECT_FALSE(drive->setEncryptionMode(20));
    EXPECT_EQ(mailboxWrites(), 0u);
    EXPECT_TRUE(drive->setEncryptionMode(EncryptionModeTripleDES));
    EXPECT_EQ(emulated->controller().mode(), 1);
    emulated->controller().setRefuseModeChanges(true);
    EXPECT_FALSE(drive->setEncryptionMode(EncryptionModeDES));
    emulated->controller().setRefuseModeChanges(false);
    EXPECT_TRUE(drive->setEncryptionMode(EncryptionModeDES));
    EXPECT_EQ(emulated->controller().mode(), 0);

    PTContext* first = drive->openSensor();
    ASSERT_NE(first, nullptr);
    const std::uint8_t* list = nullptr;
    ASSERT_EQ(PTFingerList(first, &list), 0);
    PTContext* second = drive->openSensor();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(drive->sensor(), second);
    ASSERT_EQ(PTFingerList(second, &list), 0);

    EXPECT_TRUE(drive->setSensorMode(SensorModeNormal));
    ASSERT_FALSE(emulated->sensor().controlBytes().empty());
    EXPECT_EQ(emulated->sensor().controlBytes().back(), 0x0C);
}

// A failed exchange shuts the sensor connection of its context for good; opening the
// sensor again gives a working connection, and the control byte still goes out.
TEST_F(DriveDeviceTest, SensorComesBackAfterAFailedExchange) {
    auto emulated = plugEmulatedDrive();
    Found found;
    DriveDevice* drive = onlyDrive(found);
    ASSERT_NE(drive, nullptr);
    ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
    PTContext* first = drive->openSensor();
    ASSERT_NE(first, nullptr);
    const std::uint8_t* list = nullptr;
    emulated->sensor().setSilent(true);
    EXPECT_EQ(PTFingerList(first, &list), PTErrTimeout);
    EXPECT_EQ(first->linkOpen, 0u);
    emulated->sensor().setSilent(false);

    machine.clearTrace();
    EXPECT_EQ(PTFingerList(first, &list), PTErrLink);
    EXPECT_EQ(mailboxWrites(), 0u);

    PTContext* second = drive->openSensor();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PTFingerList(second, &list), 0);
    EXPECT_EQ(PTFingerList(second, &list), 0);
    EXPECT_EQ(second->linkOpen, 1u);
    EXPECT_TRUE(drive->setSensorMode(SensorModeNormal));
    EXPECT_EQ(emulated->sensor().controlBytes().back(), 0x0C);

    // A sensor that cannot be opened: no context, and the control byte is not sent.
    emulated->sensor().setCannotOpen(21);
    EXPECT_EQ(drive->openSensor(), nullptr);
    EXPECT_EQ(drive->sensor(), nullptr);
    machine.clearTrace();
    EXPECT_FALSE(drive->setSensorMode(SensorModeNormal));
    EXPECT_EQ(mailboxWrites(), 0u);
}

TEST_F(DriveDeviceTest, ChangePassPhraseThenAuthenticateAgain) {
    auto emulated = plugEmulatedDrive();
    const char* next = "QWERTYUIOPASDFGHJKLZXCVB";
    {
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        ASSERT_TRUE(drive->changePassPhrase(next));
    }
    emulated->controller().dropSession();
    Found found;
    DriveDevice* drive = onlyDrive(found);
    ASSERT_NE(drive, nullptr);
    EXPECT_FALSE(drive->authenticate(secrets::kFactoryPassPhrase));
    EXPECT_TRUE(drive->authenticate(next));
}

// The road the formatting job takes, on both roads: after the release nothing more goes
// to the drive, and the disk comes back unlocked under the same interface id.
TEST_F(DriveDeviceTest, ReleaseThenFindTheDiskAgainOnBothRoads) {
    for (int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        SCOPED_TRACE(road);
        machine.reset();
        useRoad(road, road == platform::PlatformAspi);
        auto emulated = plugEmulatedDrive();
        emulated->setReappearDelayMs(5000);
        Found found;
        DriveDevice* drive = onlyDrive(found);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));
        ASSERT_NE(drive->openSensor(), nullptr);
        const std::string id = drive->interfaceId();
        if (road == platform::PlatformPassThrough) {
            EXPECT_EQ(id, InterfaceIdFromPath(emulated->interfacePath()));
        }
        ASSERT_TRUE(drive->releaseDrive());
        EXPECT_EQ(drive->interfaceId(), nullptr);

        machine.clearTrace();
        EXPECT_FALSE(drive->authenticate(secrets::kFactoryPassPhrase));
        EXPECT_FALSE(drive->setEncryptionMode(EncryptionModeDES));
        EXPECT_EQ(mailboxWrites(), 0u);

        EXPECT_EQ(FindDiskPath(id.c_str()), nullptr);  // gone while the drive restarts
        platform::SleepMs(5000);
        char* path = FindDiskPath(id.c_str());
        ASSERT_NE(path, nullptr);
        if (road == platform::PlatformPassThrough) {
            EXPECT_EQ(std::string(path), emulated->interfacePath());
            EXPECT_NE(machine.letterOf(path), 0);
        }
        std::free(path);
        EXPECT_EQ(emulated->diskKind(), 0);
    }
}

}  // namespace
