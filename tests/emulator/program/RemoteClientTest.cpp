// platform::RemoteDrive against a fake program that answers with bytes the test chooses:
// whatever comes back over the socket is input, and a reply that is short, oversized,
// of the wrong type or moving more than was offered is a failed command, never a crash or
// data past the caller's buffer. The socket's real time-outs are kept short here.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/remote/EmulatorProtocol.h"
#include "platform/remote/RemoteDriveSource.h"
#include "support/Processes.h"
#include "support/TestSupport.h"

namespace {

namespace remote = platform::remote;
using platform::DataDirection;
using platform::ScsiExchange;

// Accepts connections one after another; for each it reads one request frame and answers
// with the next canned bytes (which may be anything), then closes.
class FakeProgram {
public:
    explicit FakeProgram(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
    }
    ~FakeProgram() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // Serves one connection in the background with these reply bytes.
    void serveOnce(std::vector<std::uint8_t> reply) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::thread([this, reply = std::move(reply)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::vector<std::uint8_t> request;
            if (remote::readFrame(c, request) && !reply.empty()) remote::writeAll(c, reply.data(), reply.size());
            ::close(c);
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string path_;
    int fd_ = -1;
    std::thread thread_;
};

std::vector<std::uint8_t> framed(const std::string& bodyHex) { return remote::frame(testsupport::hex(bodyHex)); }

std::string zeros(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "00 ";
    return s;
}

// A program of another user in the shared socket folder is not a drive of ours: it could
// name any of our files as its volume image. Needs the administrator to play that user.
TEST(RemoteDrive, ProgramsOfOtherUsersAreNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as root to start a program as another user";
    const std::string dir = testsupport::makeTempFolder("velt-remote-uid");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string path = dir + "/stranger.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);   // watchdog: a child that is never spoken to does not outlive the test
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) ::_exit(5);
            std::vector<std::uint8_t> request;
            if (remote::readFrame(c, request)) {
                remote::DescribeReply d;
                d.present = true;
                d.interfacePath = "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#x&0#{g}";
                d.hasVolume = true;
                d.volumeSize = 64u << 20;
                d.imagePath = "/root/precious";
                const auto reply = remote::frame(remote::encodeDescribeReply(d));
                remote::writeAll(c, reply.data(), reply.size());
            }
            ::close(c);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    platform::RemoteDriveSource source(dir, {1000, 1000});
    EXPECT_TRUE(source.disks().empty());
    platform::RemoteDrive drive(path, {1000, 1000});
    EXPECT_FALSE(drive.describe());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A program that trickles its reply, one byte just within each read's time-out, must not
// hold the client past the command's time-out: the limit is for the whole reply.
TEST(RemoteDrive, ATrickledReplyEndsAtTheCommandTimeOut) {
    const std::string dir = testsupport::makeTempFolder("velt-remote-slow");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/slow.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread server([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::vector<std::uint8_t> request;
        remote::readFrame(c, request, 2000);
        const std::uint8_t head[4] = {0xE8, 0x03, 0x00, 0x00};   // 1000 bytes follow...
        bool ok = remote::writeAll(c, head, 4);
        const std::uint8_t byte = 0x81;
        // ...one every 100 ms, for up to 4 s of real time (the client gives up long before).
        for (int i = 0; ok && i < 40; ++i) {
            platform::RealTimeSource().sleepMs(100);
            ok = remote::writeAll(c, &byte, 1);
        }
        ::close(c);
    });
    platform::RealTimeSource real;
    const std::uint32_t start = real.nowMs();
    platform::RemoteDrive drive(path, {300, 300});
    EXPECT_FALSE(drive.describe());
    const std::uint32_t took = real.nowMs() - start;
    EXPECT_LT(took, 1500u);
    server.join();
    ::close(listener);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(RemoteDrive, RepliesAreCheckedBeforeAnythingReachesTheCaller) {
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("velt-remote-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/fake.sock";
    FakeProgram fake(path);
    platform::RemoteTimeouts timeouts;
    timeouts.commandMs = 300;
    platform::RemoteDrive drive(path, timeouts);

    const std::string sense = zeros(18);
    const auto good = framed("82 01 00 " + sense + "04 00 00 00 aa bb cc dd");
    auto afterNotices = [&good](int count) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            const auto notice = framed("40");
            bytes.insert(bytes.end(), notice.begin(), notice.end());
        }
        bytes.insert(bytes.end(), good.begin(), good.end());
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reply;
        bool carried;
    } cases[] = {
        {"good reply, 4 bytes in", good, true},
        {"change notices before the reply", afterNotices(3), true},
        {"change notices without end", afterNotices(remote::kMaxNoticesPerReply + 1), false},
        {"a notice with bytes is no notice", [&] {
             auto bytes = framed("40 00");
             bytes.insert(bytes.end(), good.begin(), good.end());
             return bytes;
         }(), false},
        {"not carried", framed("82 00 00 " + sense + "00 00 00 00"), false},
        {"more moved than offered", framed("82 01 00 " + sense + "09 00 00 00 " + zeros(9)), false},
        {"fewer data bytes than moved", framed("82 01 00 " + sense + "04 00 00 00 aa bb"), false},
        {"trailing bytes", framed("82 01 00 " + sense + "04 00 00 00 aa bb cc dd ee"), false},
        {"carried flag out of range", framed("82 02 00 " + sense + "00 00 00 00"), false},
        {"reply of another request", framed("81 01 00"), false},
        {"error reply", framed("ff 02 00 00"), false},
        {"frame cut short", testsupport::hex("40 00 00 00 82 01"), false},
        {"length past the bound", testsupport::hex("ff ff ff 7f 82"), false},
        {"no reply at all", {}, false},
    };
    for (const auto& c : cases) {
        fake.serveOnce(c.reply);
        std::uint8_t buffer[8];
        std::memset(buffer, 0x5A, sizeof buffer);
        ScsiExchange ex;
        ex.cdb[0] = 0x12;
        ex.cdb[4] = 8;
        ex.cdbLength = 6;
        ex.direction = DataDirection::In;
        ex.data = buffer;
        ex.length = 8;
        EXPECT_EQ(drive.execute(ex), c.carried) << c.what;
        fake.join();
        if (c.carried) {
            EXPECT_EQ(ex.transferred, 4u);
            EXPECT_EQ(testsupport::toHex(buffer, 8), "aa bb cc dd 5a 5a 5a 5a");
        } else {
            EXPECT_EQ(ex.transferred, 0u) << c.what;
            EXPECT_EQ(ex.status, 0) << c.what;
            EXPECT_EQ(testsupport::toHex(buffer, 8), "5a 5a 5a 5a 5a 5a 5a 5a") << c.what;
        }
    }

    // Describe: flags out of range or a wrong version are no answer.
    struct DescribeCase {
        const char* what;
        std::string body;
        bool answers;
    } describes[] = {
        {"good", "81 02 00 01 02 00 70 31 00 00 00 00 00 00 00 00 00 00 00 01 00 61", true},
        {"present flag 2", "81 02 00 02 02 00 70 31 00 00 00 00 00 00 00 00 00 00 00 01 00 61", false},
        {"version 1 (a program that sends no change notices)",
         "81 01 00 01 02 00 70 31 00 00 00 00 00 00 00 00 00 00 00 01 00 61", false},
        {"version 3", "81 03 00 01 02 00 70 31 00 00 00 00 00 00 00 00 00 00 00 01 00 61", false},
        {"path longer than the body", "81 02 00 01 ff 00 70 31", false},
    };
    for (const auto& c : describes) {
        fake.serveOnce(framed(c.body));
        const auto d = drive.describe();
        fake.join();
        EXPECT_EQ(d.has_value(), c.answers) << c.what;
        if (d) {
            EXPECT_TRUE(d->present);
            EXPECT_EQ(d->interfacePath, "p1");
            EXPECT_EQ(d->name, "a");
        }
    }
    // The source skips a socket that does not answer in time and one that is no socket.
    fake.serveOnce({});
    EXPECT_TRUE(platform::RemoteDriveSource(dir, timeouts).disks().empty());
    fake.join();
    std::filesystem::remove_all(dir);
}

// Requests the client refuses to send at all.
TEST(RemoteDrive, MalformedLocalRequestsAreNotSent) {
    platform::RemoteDrive drive("/nonexistent/velt/none.sock");
    std::uint8_t buffer[16] = {};
    struct Case {
        const char* what;
        std::uint8_t cdbLength;
        DataDirection direction;
        std::uint8_t* data;
        std::uint32_t length;
    } cases[] = {
        {"no command bytes", 0, DataDirection::In, buffer, 16},
        {"length without buffer", 6, DataDirection::In, nullptr, 16},
        {"data with no direction", 6, DataDirection::None, buffer, 16},
        {"past the data bound", 10, DataDirection::In, buffer, remote::kMaxData + 1},
        {"nobody listening", 6, DataDirection::In, buffer, 16},
    };
    for (const auto& c : cases) {
        ScsiExchange ex;
        ex.cdb[0] = 0x12;
        ex.cdbLength = c.cdbLength;
        ex.direction = c.direction;
        ex.data = c.data;
        ex.length = c.length;
        EXPECT_FALSE(drive.execute(ex)) << c.what;
    }
    EXPECT_FALSE(drive.present());
    EXPECT_FALSE(drive.volume());
    EXPECT_EQ(drive.interfacePath(), "");
    EXPECT_FALSE(drive.control({"state"}));
    EXPECT_FALSE(drive.control({}));
}

}  // namespace
