// Volume operations of the machine model: letters, geometry, locking rules, sector I/O at
// 64-bit offsets on a sparse image, and file copies onto a FAT image through mtools.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/Processes.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/PlainDisk.h"
#include "platform/System.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr std::uint64_t kCylinder = 255ull * 63 * 512;

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        char pattern[] = "/tmp/velt-volume-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        machine.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A disk with a sparse volume image of the given size.
    std::shared_ptr<PlainDisk> diskWithVolume(const std::string& name, std::uint64_t size) {
        const std::string image = (dir / (name + ".img")).string();
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, size);
        PlainDisk::Config config;
        config.interfacePath = "\\\\?\\usbstor#disk&ven_" + name + "#1&0#{guid}";
        config.vendor = "Test    ";
        config.product = name;
        config.blockCount = static_cast<std::uint32_t>(size / 512);
        config.volume = VolumeImage{image, size};
        auto disk = std::make_shared<PlainDisk>(config);
        machine.attach(disk);
        return disk;
    }
    std::string driveStrings() {
        const std::uint32_t needed = GetLogicalDriveStrings(0, nullptr);
        std::vector<char> buffer(needed + 1);
        const std::uint32_t length = GetLogicalDriveStrings(needed + 1, buffer.data());
        return std::string(buffer.data(), length);
    }

    ScopedVirtualClock clock;
    Machine& machine = Machine::instance();
    fs::path dir;
};

// Runs an mtools command with fully controlled arguments; its standard output.
std::string mtools(const std::vector<std::string>& args, int* status) {
    std::string out;
    *status = testsupport::runProgram(args, out, {{"MTOOLS_SKIP_CHECK", "1"}}, false);
    return out;
}

// A file's bytes, read in one go: images of megabytes are compared whole.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// On a volume whose image is refused, opened and then closed here: locked, it is neither
// written (nothing counted done) nor read, and nothing is copied onto it.
void expectImageRefused(Handle volume, const std::string& source) {
    ASSERT_TRUE(LockVolume(volume));
    std::vector<std::uint8_t> sector(512, 0x5A);
    std::uint32_t done = 99;
    EXPECT_FALSE(WriteAt(volume, sector.data(), 512, 0, &done));
    EXPECT_EQ(LastError(), ErrorIoDevice);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(ReadAt(volume, sector.data(), 512, 0, &done));
    EXPECT_EQ(LastError(), ErrorIoDevice);
    ASSERT_TRUE(UnlockVolume(volume));
    ASSERT_TRUE(CloseHandle(volume));
    EXPECT_FALSE(CopyFile(source, "C:\\source.txt", false));
    EXPECT_EQ(LastError(), ErrorIoDevice);
}

// Where a program is found on the search path; empty when it is not.
std::string onSearchPath(const std::string& program) {
    const char* value = std::getenv("PATH");
    const std::string path = value ? value : "";
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Puts a folder in front of the search path for as long as it lives.
class SearchPathFront {
public:
    explicit SearchPathFront(const std::string& folder) {
        const char* value = std::getenv("PATH");
        had_ = value != nullptr;
        if (had_) old_ = value;
        ::setenv("PATH", (folder + ":" + old_).c_str(), 1);
    }
    ~SearchPathFront() {
        if (had_)
            ::setenv("PATH", old_.c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    SearchPathFront(const SearchPathFront&) = delete;
    SearchPathFront& operator=(const SearchPathFront&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(VolumeTest, LettersGeometryAndNumbers) {
    diskWithVolume("first", 10 * kCylinder + 100 * 512);
    PlainDisk::Config bare;
    bare.interfacePath = "\\\\?\\usbstor#disk&ven_bare#2&0#{guid}";
    machine.attach(std::make_shared<PlainDisk>(bare));  // no volume: no letter
    auto second = diskWithVolume("second", 3 * kCylinder - 512);
    EXPECT_EQ(driveStrings(), std::string("C:\\\0D:\\\0", 8));
    EXPECT_EQ(machine.letterOf(second->interfacePath()), 'D');

    const struct {
        const char* path;
        std::int64_t cylinders;
    } cases[] = {{"\\\\.\\C:", 10}, {"\\\\.\\d:", 2}};
    for (const auto& c : cases) {
        const Handle volume = OpenDevice(c.path, AccessNone);
        ASSERT_NE(volume, InvalidHandle) << c.path;
        DiskGeometry geometry;
        ASSERT_TRUE(GetDriveGeometry(volume, &geometry));
        EXPECT_EQ(geometry.cylinders, c.cylinders);
        EXPECT_EQ(geometry.tracksPerCylinder, 255u);
        EXPECT_EQ(geometry.sectorsPerTrack, 63u);
        EXPECT_EQ(geometry.bytesPerSector, 512u);
        CloseHandle(volume);
    }
    EXPECT_EQ(OpenDevice("\\\\.\\E:", AccessNone), InvalidHandle);
    EXPECT_EQ(LastError(), ErrorFileNotFound);

    // A volume tells the number of the disk it lies on.
    const Handle disk = OpenDevice(second->interfacePath(), AccessNone);
    const Handle volume = OpenDevice("\\\\.\\D:", AccessNone);
    StorageDeviceNumber diskNumber, volumeNumber;
    ASSERT_TRUE(GetStorageDeviceNumber(disk, &diskNumber));
    ASSERT_TRUE(GetStorageDeviceNumber(volume, &volumeNumber));
    EXPECT_EQ(diskNumber.deviceType, volumeNumber.deviceType);
    EXPECT_EQ(diskNumber.deviceNumber, volumeNumber.deviceNumber);
    CloseHandle(disk);
    CloseHandle(volume);

    // A disk that goes away takes its letter's volume with it; it keeps the letter.
    second->setPresent(false);
    EXPECT_EQ(driveStrings(), std::string("C:\\\0", 4));
    second->setPresent(true);
    EXPECT_EQ(driveStrings(), std::string("C:\\\0D:\\\0", 8));
    EXPECT_EQ(machine.openHandleCount(), 0u);
}

// Letters run from C to Z. Past Z a new volume takes the letter of a disk that is gone;
// with none free it gets no letter, and the list of drive strings never shows a blank one.
TEST_F(VolumeTest, LettersRunOutAndComeBack) {
    std::vector<std::shared_ptr<PlainDisk>> disks;
    for (int i = 0; i < 25; ++i) disks.push_back(diskWithVolume("d" + std::to_string(i), kCylinder));
    std::string expected;
    for (char letter = 'C'; letter <= 'Z'; ++letter) expected += std::string(1, letter) + ":\\" + '\0';
    EXPECT_EQ(driveStrings(), expected);
    EXPECT_EQ(machine.letterOf(disks[24]->interfacePath()), 0);

    disks[3]->setPresent(false);   // F goes away
    machine.detach(disks[3]);
    auto late = diskWithVolume("late", kCylinder);
    EXPECT_EQ(machine.letterOf(late->interfacePath()), 'F');
    const Handle volume = OpenDevice("\\\\.\\F:", AccessNone);
    ASSERT_NE(volume, InvalidHandle);
    StorageDeviceNumber byLetter, byDisk;
    const Handle disk = OpenDevice(late->interfacePath(), AccessNone);
    ASSERT_TRUE(GetStorageDeviceNumber(volume, &byLetter));
    ASSERT_TRUE(GetStorageDeviceNumber(disk, &byDisk));
    EXPECT_EQ(byLetter.deviceNumber, byDisk.deviceNumber);
    CloseHandle(volume);
    CloseHandle(disk);
    EXPECT_EQ(driveStrings(), expected);
}

TEST_F(VolumeTest, LockingRules) {
    diskWithVolume("locked", 4 * kCylinder);
    const Handle a = OpenDevice("\\\\.\\C:", AccessReadWrite);
    const Handle b = OpenDevice("\\\\.\\C:", AccessReadWrite);
    ASSERT_NE(a, InvalidHandle);
    ASSERT_NE(b, InvalidHandle);
    std::vector<std::uint8_t> sector(512, 0xA5);
    std::uint32_t done = 0;

    // Each step: the call, the handle, whether it succeeds, the error when it does not.
    enum Op { Write, Lock, Unlock, Dismount, Read };
    const struct {
        Op op;
        Handle handle;
        bool ok;
        std::uint32_t error;
    } steps[] = {
        {Write, a, false, ErrorAccessDenied},  // not locked
        {Unlock, a, false, ErrorNotLocked},
        {Lock, a, true, 0},
        {Lock, a, true, 0},                    // again by the holder
        {Lock, b, false, ErrorAccessDenied},   // held by another handle
        {Write, b, false, ErrorAccessDenied},
        {Write, a, true, 0},
        {Read, b, true, 0},                    // reading needs no lock
        {Unlock, b, false, ErrorNotLocked},
        {Dismount, a, true, 0},
        {Unlock, a, true, 0},
        {Write, a, false, ErrorAccessDenied},
        {Lock, b, true, 0},
    };
    int index = 0;
    for (const auto& s : steps) {
        SetLastError(0);
        bool ok = false;
        switch (s.op) {
        case Write: ok = WriteAt(s.handle, sector.data(), 512, 512, &done); break;
        case Read: ok = ReadAt(s.handle, sector.data(), 512, 512, &done); break;
        case Lock: ok = LockVolume(s.handle); break;
        case Unlock: ok = UnlockVolume(s.handle); break;
        case Dismount: ok = DismountVolume(s.handle); break;
        }
        EXPECT_EQ(ok, s.ok) << "step " << index;
        if (!s.ok) {
            EXPECT_EQ(LastError(), s.error) << "step " << index;
        }
        ++index;
    }
    // Closing the holder gives the lock up.
    CloseHandle(b);
    EXPECT_TRUE(LockVolume(a));
    CloseHandle(a);
    EXPECT_EQ(machine.openHandleCount(), 0u);

    // Injected: a volume that cannot be opened, one that cannot be locked.
    FaultRule rule;
    rule.fault = Fault::VolumeOpenFails;
    rule.path = "C";
    rule.times = 1;
    machine.inject(rule);
    EXPECT_EQ(OpenDevice("\\\\.\\C:", AccessReadWrite), InvalidHandle);
    rule.fault = Fault::VolumeLockFails;
    machine.inject(rule);
    const Handle c = OpenDevice("\\\\.\\C:", AccessReadWrite);
    ASSERT_NE(c, InvalidHandle);
    EXPECT_FALSE(LockVolume(c));
    EXPECT_TRUE(LockVolume(c));
    CloseHandle(c);
}

TEST_F(VolumeTest, SectorIoAtOffsetsBeyondFourGigabytes) {
    const std::uint64_t size = 6ull << 30;  // sparse: costs nothing on disk
    diskWithVolume("big", size);
    const Handle volume = OpenDevice("\\\\.\\C:", AccessReadWrite);
    ASSERT_TRUE(LockVolume(volume));
    std::vector<std::uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const std::uint64_t offset = (5ull << 30) + 512;
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteAt(volume, data.data(), 1024, offset, &done));
    EXPECT_EQ(done, 1024u);
    std::vector<std::uint8_t> back(1024);
    ASSERT_TRUE(ReadAt(volume, back.data(), 1024, offset, &done));
    EXPECT_EQ(back, data);
    // The low 32 bits of the offset alone hold nothing.
    ASSERT_TRUE(ReadAt(volume, back.data(), 1024, offset & 0xFFFFFFFFull, &done));
    EXPECT_EQ(back, std::vector<std::uint8_t>(1024, 0));

    // Reads at the end move what is left; what lies beyond, or is not whole sectors, is refused.
    ASSERT_TRUE(ReadAt(volume, back.data(), 1024, size - 512, &done));
    EXPECT_EQ(done, 512u);
    const struct {
        std::uint32_t length;
        std::uint64_t offset;
        bool write;
    } refused[] = {
        {512, size + 512, false}, {1024, size - 512, true}, {100, 0, false}, {512, 100, true}, {512, 1ull << 40, true},
    };
    for (const auto& r : refused) {
        const bool ok = r.write ? WriteAt(volume, data.data(), r.length, r.offset, &done)
                                : ReadAt(volume, back.data(), r.length, r.offset, &done);
        EXPECT_FALSE(ok) << r.length << " at " << r.offset;
        EXPECT_EQ(LastError(), ErrorInvalidParameter);
        EXPECT_EQ(done, 0u);
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "big.img").c_str(), &info), 0);
    EXPECT_LT(info.st_blocks * 512, 1 << 20);  // the image stayed sparse
    CloseHandle(volume);
}

TEST_F(VolumeTest, CopiesFilesOntoTheFileSystem) {
    const std::string image = (dir / "fat.img").string();
    int status = -1;
    mtools({"mkfs.fat", "-C", image, "4096"}, &status);
    ASSERT_EQ(status, 0) << "mkfs.fat is needed (scripts/install-deps.sh installs dosfstools)";
    PlainDisk::Config config;
    config.interfacePath = "\\\\?\\usbstor#disk&ven_fat#1&0#{guid}";
    config.volume = VolumeImage{image, 4096ull * 1024};
    machine.attach(std::make_shared<PlainDisk>(config));

    fs::create_directories(dir / "Resources");
    { std::ofstream(dir / "Resources" / "autorun.inf") << "[autorun]\r\nicon=VolumeIcon.ico\r\n"; }
    const std::string source = (dir / "Resources").string() + "\\autorun.inf";
    ASSERT_TRUE(CopyFile(source, "C:\\autorun.inf", false));
    EXPECT_EQ(mtools({"mtype", "-i", image, "::/autorun.inf"}, &status), "[autorun]\r\nicon=VolumeIcon.ico\r\n");

    // Overwriting, refusing to overwrite, a missing source, a locked volume, no such letter.
    { std::ofstream(dir / "Resources" / "autorun.inf") << "second"; }
    EXPECT_TRUE(CopyFile(source, "C:\\autorun.inf", false));
    EXPECT_EQ(mtools({"mtype", "-i", image, "::/autorun.inf"}, &status), "second");
    EXPECT_FALSE(CopyFile(source, "C:\\autorun.inf", true));
    EXPECT_FALSE(CopyFile((dir / "Resources").string() + "\\VolumeIcon.ico", "C:\\VolumeIcon.ico", false));
    EXPECT_EQ(LastError(), ErrorFileNotFound);
    const Handle volume = OpenDevice("\\\\.\\C:", AccessReadWrite);
    ASSERT_TRUE(LockVolume(volume));
    EXPECT_FALSE(CopyFile(source, "C:\\other.inf", false));
    EXPECT_EQ(LastError(), ErrorAccessDenied);
    CloseHandle(volume);
    EXPECT_FALSE(CopyFile(source, "Q:\\autorun.inf", false));
    EXPECT_FALSE(CopyFile(source, "C:\\..\\x", false));

    // Relative host paths that look like an option or like one of mtools' own drives are
    // still files of the current folder.
    for (const std::string name : {"c:velt-copy-test.inf", "-velt-copy-test.inf"}) {
        { std::ofstream(name) << name; }
        EXPECT_TRUE(CopyFile(name, "C:\\relative.inf", false)) << name;
        EXPECT_EQ(mtools({"mtype", "-i", image, "::/relative.inf"}, &status), name);
        ::unlink(name.c_str());
    }
}

// The copy hands mtools the image and the source it checked, not their names. Wrappers put
// in front of mdir and mcopy stand for whoever swaps the names between the check and the
// copy: the image's name becomes a link to another FAT image of the user's, the source's a
// link to another file of theirs, just before the real tool starts. The copy still goes
// into the image that was checked, from the file that was checked, and the other image
// keeps every byte.
TEST_F(VolumeTest, ACopyGoesIntoTheImageThatWasChecked) {
    const std::string image = (dir / "volume.img").string();
    const std::string checked = (dir / "checked.img").string();   // the image, moved out of the way
    const std::string other = (dir / "other.img").string();
    for (const std::string& fat : {image, other}) {
        int status = -1;
        mtools({"mkfs.fat", "-C", fat, "4096"}, &status);
        ASSERT_EQ(status, 0) << "mkfs.fat is needed (scripts/install-deps.sh installs dosfstools)";
    }
    const std::string source = (dir / "autorun.inf").string();
    const std::string secret = (dir / "secret.txt").string();
    { std::ofstream(source) << "[autorun]\r\nicon=VolumeIcon.ico\r\n"; }
    { std::ofstream(secret) << "not for the volume"; }
    PlainDisk::Config config;
    config.interfacePath = "\\\\?\\usbstor#disk&ven_fat#1&0#{guid}";
    config.volume = VolumeImage{image, 4096ull * 1024};
    machine.attach(std::make_shared<PlainDisk>(config));

    const fs::path wrappers = dir / "bin";
    fs::create_directories(wrappers);
    for (const char* tool : {"mdir", "mcopy"}) {
        const std::string real = onSearchPath(tool);
        ASSERT_FALSE(real.empty()) << tool << " is needed (scripts/install-deps.sh installs mtools)";
        {
            std::ofstream script(wrappers / tool);
            script << "#!/bin/sh\n"
                   << "[ -L '" << image << "' ] || { mv '" << image << "' '" << checked << "' && ln -s '" << other
                   << "' '" << image << "'; }\n"
                   << "[ -L '" << source << "' ] || { mv '" << source << "' '" << source << ".checked' && ln -s '"
                   << secret << "' '" << source << "'; }\n"
                   << "exec '" << real << "' \"$@\"\n";
        }
        fs::permissions(wrappers / tool, fs::perms::owner_all);
    }
    const std::string before = bytesOf(other);
    bool copied = false;
    {
        SearchPathFront front(wrappers.string());
        copied = CopyFile(source, "C:\\autorun.inf", true);   // mdir first: not there yet, then mcopy
    }
    EXPECT_TRUE(copied) << LastError();
    ASSERT_TRUE(fs::is_symlink(image)) << "the wrappers did not run";
    ASSERT_TRUE(fs::is_symlink(source)) << "the wrappers did not run";
    int status = -1;
    EXPECT_EQ(mtools({"mtype", "-i", checked, "::/autorun.inf"}, &status), "[autorun]\r\nicon=VolumeIcon.ico\r\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(bytesOf(other) == before);
}

volatile std::sig_atomic_t alarmRang = 0;
void onAlarm(int) { alarmRang = 1; }

// Runs `call` with an alarm armed: a call waiting for a pipe's other end is cut short
// (EINTR) after two seconds instead of hanging the test. Whether the alarm had to ring.
bool hadToBeCutShort(const std::function<void()>& call) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = onAlarm;   // no SA_RESTART: a waiting call returns
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &old);
    alarmRang = 0;
    ::alarm(2);
    call();
    ::alarm(0);
    ::sigaction(SIGALRM, &old, nullptr);
    return alarmRang != 0;
}

// The image path is what the disk says: a device or a pipe there is no volume. Writes to
// /dev/null would all "succeed" and a format would report a volume it never wrote; a pipe
// would block its opener for good. The test holds both ends of one pipe and fills it, so
// that no open or read of it can block: a pipe taken for a volume shows as bytes gone from
// it, and the test fails at once instead of hanging. A second pipe nobody holds is only
// opened for sectors, under an alarm that cuts a wait for its other end short; no copy is
// tried on it, as mtools, handed a pipe, would wait in a program of its own.
TEST_F(VolumeTest, OnlyARegularFileServesAsAVolumeImage) {
    const std::string fifo = (dir / "pipe.img").string();
    const std::string lonely = (dir / "lonely.img").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    const int bothEnds = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(bothEnds, 0);
    std::size_t held = 0;
    const std::vector<std::uint8_t> fill(4096, 0xFF);
    for (ssize_t n = 0; (n = ::write(bothEnds, fill.data(), fill.size())) > 0;) held += static_cast<std::size_t>(n);
    ASSERT_GT(held, 0u);
    for (const std::string& image : {std::string("/dev/null"), fifo, lonely}) {
        machine.reset();
        PlainDisk::Config config;
        config.interfacePath = "\\\\?\\usbstor#disk&ven_odd#1&0#{guid}";
        config.volume = VolumeImage{image, 64 * kCylinder};
        machine.attach(std::make_shared<PlainDisk>(config));
        const Handle volume = OpenDevice("\\\\.\\C:", AccessReadWrite);
        ASSERT_NE(volume, InvalidHandle) << image;
        ASSERT_TRUE(LockVolume(volume)) << image;
        std::vector<std::uint8_t> sector(512, 0x5A);
        std::uint32_t done = 99;
        bool written = true;
        EXPECT_FALSE(hadToBeCutShort([&] { written = WriteAt(volume, sector.data(), 512, 0, &done); }))
            << image << ": the write waited for the pipe's other end";
        EXPECT_FALSE(written) << image;
        EXPECT_EQ(done, 0u) << image;
        EXPECT_EQ(LastError(), ErrorIoDevice) << image;
        bool read = true;
        EXPECT_FALSE(hadToBeCutShort([&] { read = ReadAt(volume, sector.data(), 512, 0, &done); }))
            << image << ": the read waited for the pipe's other end";
        EXPECT_FALSE(read) << image;
        EXPECT_EQ(LastError(), ErrorIoDevice) << image;
        ASSERT_TRUE(UnlockVolume(volume));
        ASSERT_TRUE(CloseHandle(volume));
        if (image == lonely) continue;
        const std::string source = (dir / "source.txt").string();
        { std::ofstream(source) << "x"; }
        EXPECT_FALSE(CopyFile(source, "C:\\source.txt", false)) << image;
        EXPECT_EQ(LastError(), ErrorIoDevice) << image;
    }
    std::vector<std::uint8_t> back(held + 1);
    std::size_t left = 0;
    for (ssize_t n = 0; (n = ::read(bothEnds, back.data() + left, back.size() - left)) > 0;)
        left += static_cast<std::size_t>(n);
    EXPECT_EQ(left, held) << "the pipe was read as a volume";
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[held - 1], 0xFF);
    ::close(bothEnds);
}

// The image's folder is held to the rule the emulator's state folder is held to at start:
// the user's own, no link in any part of its path, nobody else may write into it. Swapped
// for a link to another folder holding a volume.img (the name ending in the folder's slash,
// too), a folder above it swapped so, opened to other users' writes, or another user's: the
// image is neither read nor written nor copied onto, and the file found there keeps every
// byte. Each image served before the change, but for one named with a "." part, which is
// refused from the start (the old open followed "link/." through the link).
TEST_F(VolumeTest, OnlyAnImageInTheUsersOwnFolderServesAsAVolume) {
    const bool root = ::geteuid() == 0;
    const std::string folder = (dir / "state").string();
    const std::string outside = (dir / "outside").string();
    // The folder given, swapped for a link to the other one: the image there must stay.
    const auto swapped = [&](const std::string& image) {
        fs::rename(folder, folder + ".moved");
        return ::symlink(outside.c_str(), folder.c_str()) == 0 ? outside + image : "";
    };
    const auto opened = [&](mode_t mode) {
        return [&, mode](const std::string& image) { return ::chmod(folder.c_str(), mode) == 0 ? folder + image : ""; };
    };
    struct Case {
        const char* what;
        const char* image;   // the image's path below the folder
        bool servedBefore;
        bool needsRoot;
        std::function<std::string(const std::string& image)> change;   // returns the file whose bytes must stay
    } cases[] = {
        {"the folder swapped for a link to another folder", "/volume.img", true, false, swapped},
        {"the same, named with a slash too many", "//volume.img", true, false, swapped},
        {"a folder above the image's swapped for a link", "/inner/volume.img", true, false, swapped},
        {"named with a . part, the folder swapped for a link", "/./volume.img", false, false, swapped},
        {"the folder open to the group's writes", "/volume.img", true, false, opened(0770)},
        {"the folder open to everyone's writes", "/volume.img", true, false, opened(0707)},
        {"another user's folder", "/volume.img", true, true,
         [&](const std::string& image) {
             return ::chown(folder.c_str(), 65534, 65534) == 0 ? folder + image : "";
         }},
    };
    const std::string source = (dir / "source.txt").string();
    { std::ofstream(source) << "x"; }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        machine.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(folder + ".moved", ignored);
        fs::remove_all(outside, ignored);
        for (const std::string& place : {folder, outside}) {
            ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((place + "/inner").c_str(), 0700), 0);
            int status = -1;
            mtools({"mkfs.fat", "-C", place + c.image, "4096"}, &status);
            ASSERT_EQ(status, 0) << "mkfs.fat is needed (scripts/install-deps.sh installs dosfstools)";
        }
        PlainDisk::Config config;
        config.interfacePath = "\\\\?\\usbstor#disk&ven_folder#1&0#{guid}";
        config.volume = VolumeImage{folder + c.image, 4096ull * 1024};
        machine.attach(std::make_shared<PlainDisk>(config));
        const Handle volume = OpenDevice("\\\\.\\C:", AccessReadWrite);
        ASSERT_NE(volume, InvalidHandle);
        std::vector<std::uint8_t> sector(512, 0x5A);
        std::uint32_t done = 0;
        EXPECT_EQ(ReadAt(volume, sector.data(), 512, 0, &done), c.servedBefore);

        const std::string kept = c.change(c.image);
        ASSERT_FALSE(kept.empty());
        const std::string before = bytesOf(kept);
        expectImageRefused(volume, source);
        EXPECT_TRUE(bytesOf(kept) == before);
    }
}

// The image must be the user's own file, reached by its own name: replaced by a link to
// another file, by a second name of one, or by another user's file while the disk is
// attached, it is neither read, nor written (a format would land in the other file), nor
// copied onto; the file behind keeps every byte. The other file is a FAT image, on which
// a copy would succeed.
TEST_F(VolumeTest, OnlyTheUsersOwnFileServesAsAVolumeImage) {
    const bool root = ::geteuid() == 0;
    const std::string victim = (dir / "victim.img").string();
    const std::string image = (dir / "volume.img").string();
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<std::string()> replace;   // returns the file whose bytes must stay
    } cases[] = {
        {"a link to another file", false, [&] { return ::symlink(victim.c_str(), image.c_str()) == 0 ? victim : ""; }},
        {"a second name of another file", false, [&] { return ::link(victim.c_str(), image.c_str()) == 0 ? victim : ""; }},
        {"another user's file", true,
         [&] {
             fs::copy_file(victim, image);
             return ::chown(image.c_str(), 65534, 65534) == 0 ? image : "";
         }},
    };
    const std::string source = (dir / "source.txt").string();
    { std::ofstream(source) << "x"; }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;
        machine.reset();
        ::unlink(victim.c_str());
        int status = -1;
        mtools({"mkfs.fat", "-C", victim, "4096"}, &status);
        ASSERT_EQ(status, 0) << "mkfs.fat is needed (scripts/install-deps.sh installs dosfstools)";
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, 4096ull * 1024);
        PlainDisk::Config config;
        config.interfacePath = "\\\\?\\usbstor#disk&ven_own#1&0#{guid}";
        config.volume = VolumeImage{image, 4096ull * 1024};
        machine.attach(std::make_shared<PlainDisk>(config));

        ASSERT_EQ(::unlink(image.c_str()), 0);
        const std::string kept = c.replace();
        ASSERT_FALSE(kept.empty());
        const std::string before = bytesOf(kept);
        const Handle volume = OpenDevice("\\\\.\\C:", AccessReadWrite);
        ASSERT_NE(volume, InvalidHandle);
        expectImageRefused(volume, source);
        EXPECT_TRUE(bytesOf(kept) == before);
        ::unlink(image.c_str());
    }
}

TEST_F(VolumeTest, AspiRoadShowsNoVolumes) {
    diskWithVolume("hidden", 2 * kCylinder);
    machine.setPlatformId(PlatformAspi);
    EXPECT_EQ(driveStrings(), "");
    EXPECT_EQ(OpenDevice("\\\\.\\C:", AccessReadWrite), InvalidHandle);
    const InterfaceSet set = OpenInterfaceSet(InterfaceClass::Volume);
    InterfaceData data;
    EXPECT_FALSE(EnumInterface(set, InterfaceClass::Volume, 0, &data));
    CloseInterfaceSet(set);
}

TEST_F(VolumeTest, InterfaceDetailNeedsTheBufferItAsksFor) {
    auto disk = diskWithVolume("walk", 2 * kCylinder);
    const InterfaceSet set = OpenInterfaceSet(InterfaceClass::Disk);
    ASSERT_NE(set, InvalidInterfaceSet);
    InterfaceData data;
    ASSERT_TRUE(EnumInterface(set, InterfaceClass::Disk, 0, &data));
    std::uint32_t required = 0;
    EXPECT_FALSE(GetInterfaceDetail(set, &data, nullptr, 0, &required));
    EXPECT_EQ(LastError(), ErrorInsufficientBuffer);
    EXPECT_EQ(required, disk->interfacePath().size() + 1);
    std::vector<char> buffer(required);
    EXPECT_FALSE(GetInterfaceDetail(set, &data, buffer.data(), required - 1, nullptr));
    ASSERT_TRUE(GetInterfaceDetail(set, &data, buffer.data(), required, nullptr));
    EXPECT_EQ(std::string(buffer.data()), disk->interfacePath());
    EXPECT_FALSE(EnumInterface(set, InterfaceClass::Disk, 1, &data));
    EXPECT_EQ(LastError(), ErrorNoMoreItems);
    InterfaceData wrongSize;
    wrongSize.size = 3;
    EXPECT_FALSE(EnumInterface(set, InterfaceClass::Disk, 0, &wrongSize));
    EXPECT_TRUE(CloseInterfaceSet(set));
    EXPECT_FALSE(EnumInterface(set, InterfaceClass::Disk, 0, &data));
}

}  // namespace
