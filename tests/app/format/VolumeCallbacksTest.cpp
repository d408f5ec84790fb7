// Where the formatting job meets the system: finding the drive letter of a
// disk, the locked volume, the formatter's callbacks and the autorun copy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/FormatWorkerThread.h"
#include "app/WorkerThreads.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/PlainDisk.h"
#include "tests/support/Processes.h"

namespace {

namespace fs = std::filesystem;

// Records the value of each ProgressEvent it receives, so a test can compare exactly what was
// posted.
class ProgressRecorder : public QObject {
public:
    std::vector<int> values;

protected:
    bool event(QEvent* e) override {
        // Every other event type falls through to QObject::event, so Qt's own handling of the
        // recorder is unchanged.
        if (static_cast<int>(e->type()) != ProgressEvent::Type) return QObject::event(e);
        values.push_back(static_cast<ProgressEvent*>(e)->value);
        return true;
    }
};

// Each test starts from an empty machine and a fresh library start-up, so no disk, fault or trace
// carries over from an earlier test. Disk images live in a temporary folder that TearDown removes.
class VolumeCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The machine is a process-wide instance, so it is reset both before and after each test.
        machine.reset();
        ResetLibraryStartup();
        folder = testsupport::makeTempFolder("velt-volume");
    }
    void TearDown() override {
        machine.reset();
        fs::remove_all(folder);
    }
    // A plain disk with a volume image of the given size.
    std::shared_ptr<platform::PlainDisk> plugDisk(const std::string& path, std::uint64_t bytes) {
        platform::PlainDisk::Config config;
        config.interfacePath = path;
        config.vendor = "Other   ";
        config.product = "USB stick       ";
        // The block count is the image size in 512-byte blocks, truncated to 32 bits; a 16 MiB
        // disk gives 32768 blocks.
        config.blockCount = static_cast<std::uint32_t>(bytes / 512);
        // The counter gives each plugged disk its own image file within a test.
        const std::string imagePath = folder + "/" + std::to_string(++disks) + ".img";
        { std::ofstream create(imagePath, std::ios::binary); }
        // The image is sized to exactly `bytes`, which is the volume size the capacity and read
        // tests measure against.
        fs::resize_file(imagePath, bytes);
        config.volume = platform::VolumeImage{imagePath, bytes};
        auto disk = std::make_shared<platform::PlainDisk>(config);
        machine.attach(disk);
        return disk;
    }

    // The tests advance this clock by hand; formatClock is checked against it after such a step.
    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::string folder;
    int disks = 0;
};

// The two paths differ only in the serial part (000a and 000b), so two disks with the same vendor
// and product must still be told apart.
const std::string kPathA = "\\\\?\\usbstor#disk&ven_other&prod_usb_stick&rev_1.00#000a&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::string kPathB = "\\\\?\\usbstor#disk&ven_other&prod_usb_stick&rev_1.00#000b&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

TEST_F(VolumeCallbacksTest, DriveLetterBelongsToTheDiskAsked) {
    plugDisk(kPathA, 16ull << 20);
    plugDisk(kPathB, 16ull << 20);
    const char a = machine.letterOf(kPathA);
    const char b = machine.letterOf(kPathB);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_NE(a, b);
    EXPECT_EQ(driveLetterOfDisk(kPathA.c_str()), std::string(1, a));
    EXPECT_EQ(driveLetterOfDisk(kPathB.c_str()), std::string(1, b));
    EXPECT_EQ(driveLetterOfDisk(nullptr), "");
    EXPECT_EQ(driveLetterOfDisk("\\\\?\\usbstor#nothing#here#{0}"), "");

    // A disk whose number cannot be read matches no volume, even its own.
    platform::FaultRule rule;
    rule.fault = platform::Fault::DeviceNumberFails;
    rule.path = kPathA;
    machine.inject(rule);
    EXPECT_EQ(driveLetterOfDisk(kPathA.c_str()), "");
    // A failed lookup must not leave a volume or disk handle open.
    EXPECT_EQ(machine.openHandleCount(), 0u);
}

// Only one letter A-Z names a volume; anything else opens and copies nothing.
TEST_F(VolumeCallbacksTest, OnlyAPlainLetterIsOpenedOrWritten) {
    plugDisk(kPathA, 16ull << 20);
    const std::string good(1, machine.letterOf(kPathA));
    // The rejected cases are empty, two letters, a digit, a lowercase letter, a bare colon, a good
    // letter with a path after it, and a backslash.
    for (const std::string& letter : {std::string(), std::string("AB"), std::string("1"), std::string("c"),
                                      std::string(":"), good + ":\\x", std::string("\\")}) {
        SCOPED_TRACE(letter);
        // The trace is cleared on each pass, so an empty trace proves that this pass neither
        // opened nor copied anything.
        machine.clearTrace();
        {
            LockedVolume volume(letter, nullptr);
            EXPECT_FALSE(volume.isOpen());
        }
        copyAutorunFiles(letter);
        EXPECT_TRUE(machine.trace().empty());
    }
    LockedVolume volume(good, nullptr);
    EXPECT_TRUE(volume.isOpen());
}

TEST_F(VolumeCallbacksTest, CapacityComesFromTheVolumeGeometry) {
    // One cylinder is 255 heads × 63 sectors × 512 bytes = 8,225,280 bytes.
    const std::uint64_t cylinder = 255ull * 63 * 512;
    plugDisk(kPathA, 20 * cylinder + 4096);  // the part cylinder is not counted
    const std::string letter(1, machine.letterOf(kPathA));
    {
        LockedVolume volume(letter, nullptr);
        ASSERT_TRUE(volume.isOpen());
        std::uint8_t data[16] = {};
        ASSERT_EQ(formatReadCapacity(&volume, data), 0);
        // Bytes 0–3 hold the last sector in big-endian order: 20 × 255 × 63 − 1 = 321,299. Bytes
        // 4–7 hold the sector size in host order, which is why they are read with memcpy.
        const std::uint32_t last = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        EXPECT_EQ(last, 20u * 255 * 63 - 1);
        std::uint32_t bytesPerSector = 0;
        std::memcpy(&bytesPerSector, data + 4, 4);
        EXPECT_EQ(bytesPerSector, 512u);

        // A read that runs past the end reports the bytes it really moved, so the caller
        // can never take a short transfer for a whole one.
        const std::uint64_t end = 20 * cylinder + 4096;
        std::vector<std::uint8_t> buffer(1024);
        // The byte offset is split into its low and high 32 bits. Here end − 512 = 164,509,184, so
        // the high word is 0, and a 1024-byte read starting there moves only the last 512 bytes.
        EXPECT_EQ(formatRead(&volume, buffer.data(), 1024, static_cast<std::uint32_t>(end - 512),
                             static_cast<std::uint32_t>((end - 512) >> 32)),
                  512);
        EXPECT_EQ(formatWrite(&volume, buffer.data(), 512, 0, 0), 512);
        // A write that runs past the end returns −1 instead of a partial count.
        EXPECT_EQ(formatWrite(&volume, buffer.data(), 1024, static_cast<std::uint32_t>(end - 512), 0), -1);
    }
    // A volume under one cylinder has no whole cylinder: no capacity, rather than a last
    // sector of 0 - 1 that would wrap to 2^32 - 1.
    plugDisk(kPathB, 1ull << 20);
    {
        LockedVolume tiny(std::string(1, machine.letterOf(kPathB)), nullptr);
        ASSERT_TRUE(tiny.isOpen());
        std::uint8_t data[16];
        // The buffer is filled with 0xAA so that any byte written by a failing call would show.
        std::memset(data, 0xAA, sizeof data);
        // 1 MiB is less than one 8,225,280-byte cylinder, so zero cylinders result; the call
        // returns 1 and leaves the buffer alone.
        EXPECT_EQ(formatReadCapacity(&tiny, data), 1);
        EXPECT_EQ(data[0], 0xAA);
    }
    // An empty letter gives a volume that is not open. Every callback on it fails and touches no
    // buffer.
    LockedVolume closed("", nullptr);
    std::uint8_t untouched[16];
    std::memset(untouched, 0xAA, sizeof untouched);
    EXPECT_EQ(formatReadCapacity(&closed, untouched), 1);
    for (std::uint8_t byte : untouched) EXPECT_EQ(byte, 0xAA);
    std::uint8_t sector[512] = {};
    EXPECT_EQ(formatRead(&closed, sector, 512, 0, 0), -1);
    EXPECT_EQ(formatWrite(&closed, sector, 512, 0, 0), -1);
}

// Steps 3 and 4 each cover half of the 1000 steps: step 3 posts fraction × 500 and step 4 posts
// 500 + fraction × 500, truncated (so 0.999 gives 999, not 999.5). Other steps post nothing. The
// step is read as 16 bits, so 0x10003 acts as 3 and 0.2 gives 100.
TEST_F(VolumeCallbacksTest, ProgressMapsTheTwoFatsOntoAThousandSteps) {
    ProgressRecorder recorder;
    // The volume is not open, yet progress still reaches the receiver.
    LockedVolume volume("", &recorder);
    const struct {
        int step;
        float fraction;
        std::vector<int> posted;
    } cases[] = {
        {1, 0.5f, {}},      {2, 1.0f, {}},        {3, 0.0f, {0}},     {3, 0.5f, {250}},
        {3, 1.0f, {500}},   {4, 0.0f, {500}},     {4, 0.999f, {999}}, {4, 1.0f, {1000}},
        {5, 0.0f, {}},      {5, 1.0f, {}},        {0x10003, 0.2f, {100}},  // read as 16 bits
        {-1, 1.0f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        recorder.values.clear();
        formatProgress(&volume, c.step, c.fraction);
        // Progress is posted rather than sent, so the queued events are delivered here before the
        // values are checked.
        QCoreApplication::sendPostedEvents(&recorder);
        EXPECT_EQ(recorder.values, c.posted);
    }
    // With a delivery path (the job's), progress goes there and nowhere else.
    std::vector<int> delivered;
    // The delivery callback owns each event it receives, so it deletes the event after reading it.
    volume.deliver = [&delivered](QEvent* event) {
        delivered.push_back(static_cast<ProgressEvent*>(event)->value);
        delete event;
    };
    recorder.values.clear();
    formatProgress(&volume, 3, 1.0f);
    QCoreApplication::sendPostedEvents(&recorder);
    EXPECT_TRUE(recorder.values.empty());
    EXPECT_EQ(delivered, std::vector<int>{500});
}

TEST_F(VolumeCallbacksTest, LogKeepsTheTextWithoutItsArguments) {
    LockedVolume volume("", nullptr);
    EXPECT_TRUE(volume.errorText.isEmpty());
    // The format string is stored verbatim; the -1 and 42 are never substituted into it.
    formatLog(&volume, "Write error [ERR=%d, LBA=%lu]", -1, 42ul);
    EXPECT_EQ(volume.errorText, QStringLiteral("Write error [ERR=%d, LBA=%lu]"));
    formatLog(&volume, "Write ROOT directory Error");
    EXPECT_EQ(volume.errorText, QStringLiteral("Write ROOT directory Error"));

    // The new block is filled with the given byte, 0x5A here.
    void* block = formatAlloc(&volume, 1024, 0x5A);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(block)[i], 0x5A);
    formatFree(&volume, block);
    // Freeing a null block is accepted.
    formatFree(&volume, nullptr);
    EXPECT_EQ(formatBusy(&volume), 0);
    clock->advance(1234);
    EXPECT_EQ(formatClock(&volume), platform::ClockMs());
}

}  // namespace
