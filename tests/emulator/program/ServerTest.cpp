// The emulator program's server in this process, with an in-process drive on the test's
// virtual clock: how it shares its turns between clients, what a SCSI command costs the
// machine model in round trips, whom it serves, and what it does with a change its state
// folder cannot keep.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive/channel/SecureChannel.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorTunnel.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "emulator/program/DriveServer.h"
#include "emulator/program/StateFolder.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/System.h"
#include "platform/remote/EmulatorProtocol.h"
#include "platform/remote/RemoteDriveSource.h"
#include "support/DiskMailbox.h"
#include "support/Processes.h"
#include "support/ReleaseDrive.h"

// The flushes that fail, for this test binary's fsync below.
enum class FailFlush : int { None, Files, Folders };
std::atomic<FailFlush> failFlush{FailFlush::None};
std::atomic<int> flushesFailed{0};

// This binary's fsync, in place of the C library's for everything linked into it (the
// state folder's saves among them): while failFlush names them, flushes of plain files or
// of folders fail as on a disk that cannot write; every other call is the system's.
extern "C" int fsync(int fd) {
    const FailFlush fail = failFlush.load();
    struct stat st {};
    if (fail != FailFlush::None && ::fstat(fd, &st) == 0 &&
        (S_ISDIR(st.st_mode) ? fail == FailFlush::Folders : fail == FailFlush::Files)) {
        ++flushesFailed;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
namespace remote = platform::remote;

// Flushes of one kind fail for as long as this lasts.
class FlushesFail {
public:
    explicit FlushesFail(FailFlush what) { failFlush = what; }
    ~FlushesFail() { failFlush = FailFlush::None; }
    FlushesFail(const FlushesFail&) = delete;
    FlushesFail& operator=(const FlushesFail&) = delete;
};

const platform::RemoteTimeouts kPatient{5000, 5000};

// velt-emulator's parts, put together in this process: a drive with its state folder,
// and the server on a socket in a folder of its own.
class InProcessProgram {
public:
    explicit InProcessProgram(const std::string& name = "inproc")
        : stateDir_(testsupport::makeTempFolder("velt-srv-state")),
          socketDir_(testsupport::makeTempFolder("velt-srv-sock")),
          drive_(options(stateDir_)),
          folder_(stateDir_),
          server_(drive_, folder_, control_) {
        control_.drive = &drive_;
        control_.name = name;
        std::string error;
        ok_ = folder_.prepare(error) && folder_.prepareImage(drive_.capacityBytes(), error) &&
              folder_.loadState(drive_, error) && server_.listen(socketDir_, name, error);
        error_ = error;
    }
    ~InProcessProgram() {
        stop();
        std::error_code ec;
        fs::remove_all(stateDir_, ec);
        fs::remove_all(socketDir_, ec);
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    emu::DriveServer& server() { return server_; }
    emu::EmulatedDrive& drive() { return drive_; }
    const std::string& socketDir() const { return socketDir_; }
    const std::string& stateDir() const { return stateDir_; }
    std::string socket() const { return server_.socketPath(); }

    // Serves from a thread of its own until stop().
    void serveInBackground() {
        thread_ = std::thread([this] {
            while (server_.serveTurn(-1)) {
            }
        });
    }
    void stop() {
        if (!thread_.joinable()) return;
        platform::RemoteDrive(socket(), kPatient).control({"shutdown"});
        thread_.join();
    }

private:
    static emu::DriveOptions options(const std::string& stateDir) {
        emu::DriveOptions o;
        o.imagePath = stateDir + "/volume.img";
        o.capacityBytes = 64u << 20;
        o.reappearDelayMs = 3000;
        return o;
    }

    std::string stateDir_, socketDir_;
    emu::EmulatedDrive drive_;
    emu::StateFolder folder_;
    emu::ProgramControl control_;
    emu::DriveServer server_;
    std::thread thread_;
    bool ok_ = false;
    std::string error_;
};

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whole reply frames waiting on a socket, taken without waiting.
struct ReplyCounter {
    explicit ReplyCounter(int socket) : fd(socket) {}
    int fd = -1;
    std::vector<std::uint8_t> buffer;
    std::vector<std::vector<std::uint8_t>> bodies;
    void drain() {
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            buffer.insert(buffer.end(), chunk, chunk + n);
        }
        std::vector<std::uint8_t> body;
        while (remote::takeFrame(buffer, body) == remote::FrameResult::Frame) bodies.push_back(body);
    }
};

// A client that sends a flood of requests at once cannot keep another one waiting: each
// turn answers one request of each connection, so the other client's Describe is answered
// in the first turns, long before the flood is through (its time-out is never at risk,
// however long the flood takes).
TEST(InProcessProgram, AFloodOfRequestsDoesNotHoldBackAnotherClient) {
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    ReplyCounter flood(connectTo(program.socket()));
    ReplyCounter other(connectTo(program.socket()));
    ASSERT_GE(flood.fd, 0);
    ASSERT_GE(other.fd, 0);
    program.server().serveTurn(0);   // both taken in

    constexpr int kFlood = 2000;
    std::vector<std::uint8_t> requests;
    for (int i = 0; i < kFlood; ++i) {
        const auto f = remote::frame(remote::encodeControlRequest({"state"}));
        requests.insert(requests.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(remote::writeAll(flood.fd, requests.data(), requests.size(), 5000));
    const auto describe = remote::frame(remote::encodeDescribeRequest());
    ASSERT_TRUE(remote::writeAll(other.fd, describe.data(), describe.size(), 5000));

    // Both are in the server's sockets before its next turn.
    int floodAnsweredFirst = -1;
    for (int turn = 0; turn < 3 * kFlood && flood.bodies.size() < static_cast<std::size_t>(kFlood); ++turn) {
        program.server().serveTurn(0);
        flood.drain();
        other.drain();
        if (floodAnsweredFirst < 0 && !other.bodies.empty()) floodAnsweredFirst = static_cast<int>(flood.bodies.size());
    }
    ASSERT_EQ(other.bodies.size(), 1u);
    EXPECT_TRUE(remote::decodeDescribeReply(other.bodies[0]));
    // The Describe came within the first turns of the flood.
    EXPECT_GE(floodAnsweredFirst, 0);
    EXPECT_LE(floodAnsweredFirst, 2);
    // And the flood itself was answered whole, in order.
    EXPECT_EQ(flood.bodies.size(), static_cast<std::size_t>(kFlood));
    EXPECT_EQ(program.server().answered(remote::kControl), static_cast<std::uint64_t>(kFlood));
    ::close(flood.fd);
    ::close(other.fd);
}

// A client that does not read holds back only itself: the reply to its read of 1 MiB, far
// more than its socket takes, waits for it while another client is answered, its next
// request waits behind that reply, and once it reads, the reply arrives whole, as the
// drive read it, and then the next one.
TEST(InProcessProgram, AClientThatDoesNotReadHoldsBackOnlyItself) {
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    ReplyCounter slow(connectTo(program.socket()));
    ReplyCounter other(connectTo(program.socket()));
    ASSERT_GE(slow.fd, 0);
    ASSERT_GE(other.fd, 0);
    program.server().serveTurn(0);   // both taken in

    // The largest read the drive takes, from the disk's first sector: its signature, the
    // mailbox, zeros.
    platform::ScsiExchange read;
    read.cdbLength = 10;
    read.cdb[0] = emu::scsi::kVendorRead;
    read.cdb[7] = emu::scsi::kMaxVendorSectors >> 8;
    read.cdb[8] = emu::scsi::kMaxVendorSectors & 0xFF;
    read.direction = platform::DataDirection::In;
    read.length = emu::scsi::kMaxVendorSectors * emu::scsi::kBlockLength;
    const auto readBody = remote::encodeScsiRequest(read);
    const auto describe = remote::frame(remote::encodeDescribeRequest());
    std::vector<std::uint8_t> requests = remote::frame(readBody);
    requests.insert(requests.end(), describe.begin(), describe.end());
    ASSERT_TRUE(remote::writeAll(slow.fd, requests.data(), requests.size(), 5000));
    program.server().serveTurn(0);   // the read carried out, its reply sent as far as it goes
    ASSERT_TRUE(remote::writeAll(other.fd, describe.data(), describe.size(), 5000));
    program.server().serveTurn(0);
    other.drain();
    ASSERT_EQ(other.bodies.size(), 1u);
    EXPECT_TRUE(remote::decodeDescribeReply(other.bodies[0]));
    int waiting = 0;
    ASSERT_EQ(::ioctl(slow.fd, FIONREAD, &waiting), 0);
    EXPECT_GT(waiting, 0);
    EXPECT_LT(static_cast<std::size_t>(waiting), 4 + 1 + 1 + 1 + 18 + 4 + std::size_t{read.length});
    EXPECT_EQ(program.server().answered(remote::kDescribe), 1u);

    for (int turn = 0; turn < 64 && slow.bodies.size() < 2; ++turn) {
        slow.drain();
        program.server().serveTurn(0);
    }
    slow.drain();
    ASSERT_EQ(slow.bodies.size(), 2u);
    EXPECT_TRUE(slow.buffer.empty());
    const auto reply = remote::decodeScsiReply(slow.bodies[0], read.direction, read.length);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->carried);
    EXPECT_EQ(reply->status, emu::scsi::kStatusGood);
    EXPECT_EQ(reply->transferred, read.length);
    auto again = remote::decodeScsiRequest(readBody);
    ASSERT_TRUE(again);
    const remote::ScsiReply direct = emu::executeScsiRequest(program.drive(), std::move(*again));
    EXPECT_TRUE(reply->dataIn == direct.dataIn);
    EXPECT_NE(std::count(reply->dataIn.begin(), reply->dataIn.end(), 0), static_cast<std::ptrdiff_t>(read.length));
    EXPECT_TRUE(remote::decodeDescribeReply(slow.bodies[1]));
    ::close(slow.fd);
    ::close(other.fd);
}

// Runs a client's work on a thread of its own while this thread turns the server, until
// the work is done: the server's turns stay in the test's hands, on its virtual clock.
void serveWhile(emu::DriveServer& server, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread client([&] {
        work();
        done = true;
    });
    while (!done) server.serveTurn(10);
    client.join();
}

// A released drive comes back by itself when its pause ends, with no request to carry the
// news. A connection that asked for a Describe and then only listens hears of the release
// at once and of the return at the moment the pause ends on the server's clock, not
// before and only once; a connection that never asked hears of neither.
TEST(InProcessProgram, AListeningConnectionHearsTheDriveComeBack) {
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    emu::DriveServer& server = program.server();
    ReplyCounter listener(connectTo(program.socket()));
    ReplyCounter quiet(connectTo(program.socket()));
    ASSERT_GE(listener.fd, 0);
    ASSERT_GE(quiet.fd, 0);
    const auto describe = remote::frame(remote::encodeDescribeRequest());
    auto ask = [&] {
        ASSERT_TRUE(remote::writeAll(listener.fd, describe.data(), describe.size(), 5000));
        server.serveTurn(0);   // taken in
        server.serveTurn(0);   // answered
        listener.drain();
    };
    ask();
    ASSERT_EQ(listener.bodies.size(), 1u);
    ASSERT_TRUE(remote::decodeDescribeReply(listener.bodies[0]));
    EXPECT_TRUE(remote::decodeDescribeReply(listener.bodies[0])->present);

    // Released through the server, as the library releases it.
    serveWhile(server, [&] {
        platform::RemoteDrive disk(program.socket(), kPatient);
        testsupport::DiskMailbox mailbox(disk);
        SecureChannel channel(&mailbox);
        EXPECT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
        EXPECT_TRUE(channel.release());
    });
    const std::uint64_t releasedAt = clock->now64();
    listener.drain();
    ASSERT_EQ(listener.bodies.size(), 2u);
    EXPECT_TRUE(remote::isChangedNotice(listener.bodies[1]));

    // The pause is 3000 ms; the listener sends nothing more.
    struct Step {
        std::uint64_t after;   // ms since the release
        std::size_t heard;     // notices heard since the release
    } steps[] = {{1, 1}, {1500, 1}, {2999, 1}, {3000, 2}, {3001, 2}, {6000, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.after);
        clock->advance(releasedAt + step.after - clock->now64());
        server.serveTurn(0);
        listener.drain();
        ASSERT_EQ(listener.bodies.size(), 1 + step.heard);
        EXPECT_TRUE(remote::isChangedNotice(listener.bodies.back()));
    }
    // What it finds when it asks: the drive back, its volume unlocked.
    ask();
    ASSERT_EQ(listener.bodies.size(), 4u);
    const auto back = remote::decodeDescribeReply(listener.bodies[3]);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->present);
    EXPECT_TRUE(back->hasVolume);
    quiet.drain();
    EXPECT_TRUE(quiet.bodies.empty());
    ::close(listener.fd);
    ::close(quiet.fd);
}

// One INQUIRY as the library sends every command: open the disk, pass the command
// through, close the disk.
bool inquiry(const std::string& diskPath) {
    const platform::Handle h = platform::OpenDevice(diskPath, platform::AccessReadWrite);
    if (h == platform::InvalidHandle) return false;
    std::uint8_t data[36] = {};
    platform::PassThroughBlock block;
    block.request.length = sizeof(platform::PassThroughRequest);
    block.request.cdbLength = 6;
    block.request.cdb[0] = 0x12;
    block.request.cdb[4] = 36;
    block.request.dataIn = platform::PassThroughIn;
    block.request.dataTransferLength = 36;
    block.request.dataBuffer = data;
    block.request.senseInfoLength = platform::PassThroughSenseSize;
    block.request.senseInfoOffset = offsetof(platform::PassThroughBlock, sense);
    block.request.timeOutValue = 2;
    std::uint32_t returned = 0;
    const bool ok = platform::ScsiPassThroughDirect(h, &block, sizeof(platform::PassThroughRequest),
                                                    sizeof(platform::PassThroughBlock), &returned);
    platform::CloseHandle(h);
    return ok && block.request.dataTransferLength == 36;
}

// What the machine model costs in socket round trips, counted where the requests arrive:
// a SCSI command is one request and its reply, with no Describe around it, unless the
// drive changed (unplugged and plugged again, released and back), and then once.
TEST(InProcessProgram, ACommandCostsOneRoundTripUnlessSomethingChanged) {
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    platform::Machine& machine = platform::Machine::instance();
    machine.reset();
    ResetLibraryStartup();
    auto source = std::make_shared<platform::RemoteDriveSource>(program.socketDir(), kPatient);
    machine.addSource(source);
    const std::string path = program.drive().interfacePath();
    program.serveInBackground();
    emu::DriveServer& server = program.server();
    platform::RemoteDrive steering(program.socket(), kPatient);

    struct Row {
        const char* what;
        std::function<void()> change;
        bool goneAfterwards;   // the drive is away right after the change
        std::function<void()> back;
        std::uint64_t describes;   // what the first command after it costs on top
    } rows[] = {
        {"nothing changed", [] {}, false, [] {}, 0},
        {"unplugged and plugged again", [&] { ASSERT_TRUE(steering.control({"unplug"})); }, true,
         [&] { ASSERT_TRUE(steering.control({"plug"})); }, 1},
        {"released, then back after its pause",
         [&] { ASSERT_TRUE(testsupport::releaseFirstDrive()); },
         true, [&] { clock->advance(3000); }, 1},
    };
    auto requestsSent = [&] {
        std::uint64_t sent = steering.requestsSent();
        for (const auto& d : source->drives()) sent += d->requestsSent();
        return sent;
    };
    ASSERT_TRUE(inquiry(path));   // the first sight of the drive asks once
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        // The change is known at once, before any request of ours: the notice came before
        // the reply of the command that made it (or of the control request).
        if (row.goneAfterwards) {
            EXPECT_EQ(platform::OpenDevice(path, platform::AccessReadWrite), platform::InvalidHandle);
        }
        row.back();
        std::uint64_t describes = server.answered(remote::kDescribe);
        std::uint64_t scsi = server.answered(remote::kScsi);
        ASSERT_TRUE(inquiry(path));
        EXPECT_EQ(server.answered(remote::kScsi) - scsi, 1u);
        EXPECT_EQ(server.answered(remote::kDescribe) - describes, row.describes);
        describes = server.answered(remote::kDescribe);
        scsi = server.answered(remote::kScsi);
        constexpr int kCommands = 10;
        for (int i = 0; i < kCommands; ++i) ASSERT_TRUE(inquiry(path)) << i;
        EXPECT_EQ(server.answered(remote::kScsi) - scsi, static_cast<std::uint64_t>(kCommands));
        EXPECT_EQ(server.answered(remote::kDescribe) - describes, 0u);
        // Every request the clients sent was answered: one request and one reply each.
        EXPECT_EQ(server.answered(remote::kDescribe) + server.answered(remote::kScsi) + server.answered(remote::kControl),
                  requestsSent());
    }
    program.stop();
    machine.reset();
}

// Only programs of this user (or the administrator's) are served: another user's client
// is disconnected without an answer. Needs the administrator to play that user.
TEST(InProcessProgram, ClientsOfOtherUsersAreNotServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to connect as another user";
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    // Let the other user reach the socket at all; the folder's owner check is not the
    // subject here.
    ASSERT_EQ(::chmod(program.socketDir().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(program.socket().c_str(), 0777), 0);
    const std::string path = program.socket();
    struct Case {
        const char* what;
        uid_t uid;
        int expected;   // 0 answered, 1 closed without an answer
    } cases[] = {{"another user", 65534, 1}, {"this user", ::geteuid(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(10);
            if (c.uid != ::geteuid() && (::setgid(65534) != 0 || ::setuid(c.uid) != 0)) ::_exit(3);
            const int fd = connectTo(path);
            if (fd < 0) ::_exit(4);
            const auto describe = remote::frame(remote::encodeDescribeRequest());
            std::vector<std::uint8_t> reply;
            const bool sent = remote::writeAll(fd, describe.data(), describe.size(), 5000);
            ::_exit(sent && remote::readFrame(fd, reply, 5000) && remote::decodeDescribeReply(reply) ? 0 : 1);
        }
        int status = 0;
        for (int turn = 0; turn < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++turn) program.server().serveTurn(20);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expected);
    }
    EXPECT_EQ(program.server().answered(remote::kDescribe), 1u);
}

// What a drive restarted on a state folder would hold: the saved state loaded into a new
// drive; nothing when it does not load.
std::unique_ptr<emu::EmulatedDrive> restartedDrive(const std::string& stateDir) {
    auto drive = std::make_unique<emu::EmulatedDrive>();
    emu::StateFolder folder(stateDir);
    std::string error;
    if (!fs::exists(stateDir + "/drive.state") || !folder.loadState(*drive, error)) return nullptr;
    return drive;
}

const std::vector<std::string> kSlot7 = {"slot", "7", "5", "00 01 00 00 05 00 00 00 32 30 32 35 30 31 30 32 41 00"};

// A save whose flush fails, the file's or the folder's, is no save: the mailbox write and
// the control command that made the change are not carried out (the control command says
// why), the host then finds the drive as a restart would (its old mode, no slot 7), and
// the folder holds the previous state under its name, nothing beside it: the new name is
// taken back when the folder could not be flushed. With flushes working again the same
// changes go through and are what a restarted drive holds.
TEST(InProcessProgram, AChangeWhoseFlushFailsIsNotKept) {
    const struct {
        const char* what;
        FailFlush fail;
        const char* reason;   // after the state folder's path
    } rows[] = {
        {"the file's flush", FailFlush::Files, "cannot flush {}/drive.state.new: Input/output error"},
        {"the folder's flush", FailFlush::Folders, "cannot flush the folder of {}/drive.state: Input/output error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform::ScopedVirtualClock clock;
        InProcessProgram program;
        ASSERT_TRUE(program.ok()) << program.error();
        std::string reason = row.reason;
        reason.replace(reason.find("{}"), 2, program.stateDir());
        program.serveInBackground();
        platform::RemoteDrive disk(program.socket(), kPatient);
        testsupport::DiskMailbox mailbox(disk);
        platform::RemoteDrive steering(program.socket(), kPatient);
        auto heard = [&](const char* mode, const char* slots) {
            SecureChannel channel(&mailbox);
            EXPECT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
            const auto state = steering.control({"state"});
            ASSERT_TRUE(state);
            EXPECT_NE(state->text.find(mode), std::string::npos) << state->text;
            EXPECT_NE(state->text.find(slots), std::string::npos) << state->text;
        };
        {
            FlushesFail failing(row.fail);
            flushesFailed = 0;
            SecureChannel channel(&mailbox);
            ASSERT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
            EXPECT_FALSE(channel.setMode(1));
            const auto afterMode = restartedDrive(program.stateDir());
            ASSERT_TRUE(afterMode);
            EXPECT_EQ(afterMode->controller().mode(), 0);
            const auto slot = steering.control(kSlot7);
            ASSERT_TRUE(slot);
            EXPECT_FALSE(slot->done);
            EXPECT_NE(slot->text.find("not done: the change cannot be saved: " + reason), std::string::npos)
                << slot->text;
            EXPECT_EQ(flushesFailed, 2);
            heard("mode: 0 (DES)", "slots: 0 of 10 used");
        }
        auto restarted = restartedDrive(program.stateDir());
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->controller().mode(), 0);
        EXPECT_FALSE(restarted->sensor().templateSlots()[7].used);
        EXPECT_FALSE(fs::exists(program.stateDir() + "/drive.state.new"));

        SecureChannel channel(&mailbox);
        ASSERT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
        EXPECT_TRUE(channel.setMode(1));
        const auto slot = steering.control(kSlot7);
        ASSERT_TRUE(slot);
        EXPECT_TRUE(slot->done) << slot->text;
        heard("mode: 1 (Triple DES)", "slots: 1 of 10 used");
        restarted = restartedDrive(program.stateDir());
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->controller().mode(), 1);
        EXPECT_TRUE(restarted->sensor().templateSlots()[7].used);
        program.stop();
    }
}

// The first save of a new drive, with no previous file: one whose flush fails, the file's
// or the folder's, leaves no state file at all (the drive does not start), and a later
// start saves it.
TEST(InProcessProgram, AFirstSaveWhoseFlushFailsLeavesNoStateFile) {
    for (const FailFlush fail : {FailFlush::Files, FailFlush::Folders}) {
        SCOPED_TRACE(fail == FailFlush::Files ? "the file's flush" : "the folder's flush");
        const std::string dir = testsupport::makeTempFolder("velt-srv-first");
        ASSERT_FALSE(dir.empty());
        {
            FlushesFail failing(fail);
            emu::StateFolder folder(dir);
            std::string error;
            ASSERT_TRUE(folder.prepare(error)) << error;
            emu::EmulatedDrive drive;
            EXPECT_FALSE(folder.loadState(drive, error));
            EXPECT_NE(error.find("cannot flush"), std::string::npos) << error;
        }
        EXPECT_FALSE(fs::exists(dir + "/drive.state"));
        EXPECT_FALSE(fs::exists(dir + "/drive.state.new"));
        {
            emu::StateFolder folder(dir);
            std::string error;
            ASSERT_TRUE(folder.prepare(error)) << error;
            emu::EmulatedDrive drive;
            EXPECT_TRUE(folder.loadState(drive, error)) << error;
        }
        EXPECT_TRUE(restartedDrive(dir));
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// The stop signals as the program has them (blocked here, so that the server's thread is
// born with them blocked and takes them only in its wait), put back as they were after.
class ProgramStopSignals {
public:
    ProgramStopSignals() {
        for (std::size_t i = 0; i < 4; ++i) ::sigaction(kSignals[i], nullptr, &old_[i]);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &oldMask_);
        emu::installStopSignals();
    }
    ~ProgramStopSignals() {
        ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        for (std::size_t i = 0; i < 4; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    ProgramStopSignals(const ProgramStopSignals&) = delete;
    ProgramStopSignals& operator=(const ProgramStopSignals&) = delete;

private:
    static constexpr int kSignals[4] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    struct sigaction old_[4] {};
    sigset_t oldMask_{};
};

// The last save, at the end of run(): a change it cannot keep makes the exit code 1, and
// the folder keeps what it held; with saves working, the same end saves it and gives 0.
// Through the program no change can be left unsaved at its end (each request's change is
// saved, or taken back, before its reply), so the change here is made on the drive itself.
TEST(InProcessProgram, AChangeLeftUnsavedAtTheEndGivesExitCode1) {
    platform::ScopedVirtualClock clock;
    InProcessProgram program;
    ASSERT_TRUE(program.ok()) << program.error();
    ProgramStopSignals signals;
    std::vector<std::uint8_t> record(16, 0);
    ASSERT_TRUE(program.drive().sensor().setSlot(7, 5, record));
    // One run of the program's loop, ended by SIGTERM as the program is; its exit code.
    auto runToSigterm = [&] {
        int code = -1;
        std::thread server([&] { code = program.server().run(); });
        ::pthread_kill(server.native_handle(), SIGTERM);
        server.join();
        return code;
    };
    {
        FlushesFail failing(FailFlush::Files);
        flushesFailed = 0;
        EXPECT_EQ(runToSigterm(), 1);
        EXPECT_EQ(flushesFailed, 1);
    }
    auto restarted = restartedDrive(program.stateDir());
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(restarted->sensor().templateSlots()[7].used);
    EXPECT_EQ(runToSigterm(), 0);
    restarted = restartedDrive(program.stateDir());
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(restarted->sensor().templateSlots()[7].used);
}

// A disk over the emulated drive that compares what the drive keeps (the bytes of its
// saved state) before and after every mailbox command it passes on.
class KeptStateWatch final : public platform::AttachedDisk {
public:
    explicit KeptStateWatch(emu::EmulatedDrive& drive) : drive_(drive) {}
    bool present() override { return drive_.present(); }
    std::string interfacePath() override { return drive_.interfacePath(); }
    std::optional<platform::VolumeImage> volume() override { return drive_.volume(); }
    bool execute(platform::ScsiExchange& x) override {
        const std::vector<std::uint8_t> before = drive_.saveState();
        const bool carried = drive_.execute(x);
        const bool changed = drive_.saveState() != before;
        if (x.cdb[0] == emu::scsi::kVendorRead) {
            ++reads;
            readsThatChanged += changed ? 1 : 0;
        } else if (x.cdb[0] == emu::scsi::kVendorWrite) {
            writesThatChanged += changed ? 1 : 0;
        }
        return carried;
    }
    int reads = 0;
    int readsThatChanged = 0;
    int writesThatChanged = 0;

private:
    emu::EmulatedDrive& drive_;
};

// The server saves after mailbox reads as after writes, but no read can change what the
// drive keeps: a read only takes the reply the controller holds, and everything the
// controller and the sensor do (a template stored, a data block written, a pass phrase or
// mode taken) is done on a write, a sensor command's polls included. Shown here over the
// library's whole road of such changes: not one of its many reads changed anything.
TEST(InProcessProgram, NoMailboxReadChangesWhatTheDriveKeeps) {
    platform::ScopedVirtualClock clock;
    emu::EmulatedDrive drive;
    KeptStateWatch disk(drive);
    testsupport::DiskMailbox mailbox(disk);
    SecureChannel channel(&mailbox);
    ASSERT_TRUE(channel.authenticate(secrets::kFactoryPassPhrase));
    ASSERT_TRUE(channel.setMode(1));
    ASSERT_TRUE(channel.changePassPhrase("kept"));
    SensorTunnel tunnel;
    SensorLinkOps ops{};
    SensorLinkOpsBindStream(&ops, &tunnel);
    ASSERT_TRUE(tunnel.open(&channel));
    PTContext* context = nullptr;
    ASSERT_EQ(PTContextCreate(nullptr, &ops, &context), 0);
    const std::vector<std::uint8_t> block(32, 0xA5);
    EXPECT_EQ(PTDataBlockWrite(context, 3, static_cast<std::uint16_t>(block.size()), block.data()), 0);
    drive.sensor().setSwipeScript({{800, 7, 0}, {800, 7, 0}, {800, 7, 0}});
    const std::uint8_t* result = nullptr;
    std::uint32_t enrolled = 0;
    EXPECT_EQ(PTFingerEnrol(context, 3, nullptr, &result, &enrolled, nullptr, 120000), 0);
    std::int32_t slot = -1;
    EXPECT_EQ(PTFingerStore(context, nullptr, &slot), 0);
    alignas(4) std::uint8_t storage[64] = {};
    auto* record = reinterpret_cast<PTBlock*>(storage);
    record->length = 20;
    std::memcpy(record->bytes(), "\x01\x06\0\0\x02\x01\0\0" "20240517Zo\xEB", 20);
    EXPECT_EQ(PTFingerDataSet(context, static_cast<std::uint32_t>(slot), record), 0);
    PTContextFree(context);

    // The road did what it should, each change on a write of its own.
    ASSERT_GE(slot, 0);
    const auto slots = drive.sensor().templateSlots();
    ASSERT_LT(static_cast<std::size_t>(slot), slots.size());
    EXPECT_TRUE(slots[static_cast<std::size_t>(slot)].used);
    EXPECT_EQ(slots[static_cast<std::size_t>(slot)].data.size(), 20u);
    EXPECT_EQ(drive.sensor().dataBlock(), block);
    EXPECT_EQ(drive.controller().mode(), 1);
    EXPECT_GE(disk.writesThatChanged, 5);
    EXPECT_GE(disk.reads, 40);
    EXPECT_EQ(disk.readsThatChanged, 0) << disk.reads << " reads";
}

}  // namespace
