#include "emulator/program/DriveServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/remote/EmulatorProtocol.h"
#include "platform/UserFolders.h"

namespace emu {

namespace remote = platform::remote;

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) { stopSignal = signal; }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

void installStopSignals() {
    const sigset_t set = stopSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

struct DriveServer::Connection {
    int fd = -1;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    std::size_t noticeEnd = 0;     // end of the last change notice put in `out`, 0: none
    bool closeAfterWrite = false;
    bool dead = false;
    bool describes = false;        // asked for a Describe: wants to hear of changes
    std::size_t killAt = 0;        // the test seam: end of the reply after which it dies, 0: none
    std::uint64_t lastHeard = 0;
};

namespace {
constexpr std::size_t kMaxBuffered = remote::kMaxBody + 4;
}  // namespace

remote::ScsiReply executeScsiRequest(EmulatedDrive& drive, remote::ScsiRequest request) {
    platform::ScsiExchange ex;
    std::memcpy(ex.cdb, request.cdb, sizeof ex.cdb);
    ex.cdbLength = request.cdbLength;
    ex.direction = request.direction;
    ex.length = request.length;
    std::vector<std::uint8_t> data = request.direction == platform::DataDirection::Out
                                         ? std::move(request.dataOut)
                                         : std::vector<std::uint8_t>(request.length);
    ex.data = data.empty() ? nullptr : data.data();
    remote::ScsiReply r;
    r.carried = drive.execute(ex);
    r.status = ex.status;
    std::memcpy(r.sense, ex.sense, sizeof r.sense);
    r.transferred = std::min(ex.transferred, ex.length);
    if (r.carried && ex.direction == platform::DataDirection::In)
        r.dataIn.assign(data.begin(), data.begin() + r.transferred);
    if (!r.carried) r.transferred = 0;
    return r;
}

DriveServer::DriveServer(EmulatedDrive& drive, StateFolder& state, ProgramControl& control)
    : drive_(drive), state_(state), control_(control) {
    last_ = seen();
}

DriveServer::~DriveServer() {
    for (auto* c : connections_) {
        ::close(c->fd);
        delete c;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
}

bool DriveServer::listen(const std::string& socketFolder, const std::string& name, std::string& error) {
    if (!remote::checkDriveName(name, error)) return false;
    // Anyone who may write into the folder could put a socket under our name there, to be
    // taken for us or to keep us from starting.
    if (platform::checkFolder(socketFolder, platform::FolderRule::NotOthersWrite, true, error) !=
        platform::FolderCheck::Ok)
        return false;
    const std::string path = remote::socketPath(socketFolder, name);
    sockaddr_un addr{};
    if (!fillAddress(path, addr)) {
        error = "socket path too long: " + path;
        return false;
    }
    // Someone answering there is a running program; nobody answering is a stale file.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (answered) {
            error = "a drive already answers on " + path;
            return false;
        }
    }
    // Only a socket left behind is replaced; any other file of that name is not ours to
    // remove.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "not a socket, left alone: " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketPath_ = path;
    return true;
}

void DriveServer::flushTrace() {
    if (control_.traceFile.empty()) return;
    Trace& trace = drive_.trace();
    // Only a regular file takes the trace: opening a pipe nobody reads would stop the
    // drive for good, so the open does not wait and anything else is left alone.
    const int fd = ::open(control_.traceFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (std::FILE* f = ::fdopen(fd, "a")) {
            trace.write(f);
            std::fclose(f);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    trace.clear();
}

bool DriveServer::saveState(std::string& why) {
    if (state_.saveIfChanged(drive_, why)) return true;
    // What the drive cannot keep, it does not do: it is put back to what a restarted drive
    // would hold, so that nothing the host hears from now on tells of the lost change.
    std::string error;
    if (state_.putBack(drive_, error)) {
        std::fprintf(stderr, "velt-emulator: %s; the command is not carried out, the drive is back to its saved state\n",
                     why.c_str());
    } else {
        std::fprintf(stderr, "velt-emulator: %s; %s: the drive stops\n", why.c_str(), error.c_str());
        stopped_ = true;
    }
    return false;
}

std::uint64_t DriveServer::answered(std::uint8_t type) const {
    return type < 4 ? answered_[type].load() : 0;
}

std::vector<std::uint8_t> DriveServer::handle(const std::vector<std::uint8_t>& body, bool& closeAfter) {
    closeAfter = false;
    const std::uint8_t type = body.empty() ? 0 : body[0];
    switch (type) {
        case remote::kDescribe: {
            if (body.size() != 1) break;
            remote::DescribeReply d;
            d.present = drive_.present();
            d.interfacePath = drive_.interfacePath();
            if (auto v = drive_.volume()) {
                d.hasVolume = true;
                d.volumeSize = v->sizeBytes;
                d.imagePath = v->imagePath;
            }
            d.name = control_.name;
            return remote::encodeDescribeReply(d);
        }
        case remote::kScsi: {
            auto q = remote::decodeScsiRequest(body);
            if (!q) break;
            const std::uint8_t opcode = q->cdb[0];
            if (opcode == scsi::kVendorWrite) ++vendorWrites_;
            remote::ScsiReply r = executeScsiRequest(drive_, std::move(*q));
            // Commands that reach the controller may change what the drive keeps; it is on
            // disk before the reply goes out, as a real drive commits before it answers. The
            // host counts a mailbox write as carried out once it is answered (a pass phrase
            // change is done for it with the commit's write) and reads again at once; it
            // counts one in CHECK CONDITION as carried too, so a change that cannot be kept
            // is answered as a command the drive did not carry out: nothing moved, no data.
            std::string why;
            if ((opcode == scsi::kVendorWrite || opcode == scsi::kVendorRead) && !saveState(why))
                r = remote::ScsiReply{};
            flushTrace();
            return remote::encodeScsiReply(r);
        }
        case remote::kControl: {
            auto words = remote::decodeControlRequest(body);
            if (!words) break;
            ControlResult result = runControl(control_, *words);
            std::string why;
            if (!saveState(why)) result = {false, "not done: the change cannot be saved: " + why + "\n"};
            flushTrace();
            return remote::encodeControlReply({result.done, result.text});
        }
        default:
            closeAfter = true;
            return remote::encodeError(remote::kErrorUnknownType, "unknown request type");
    }
    closeAfter = true;
    return remote::encodeError(remote::kErrorBadBody, "request does not parse");
}

DriveServer::Seen DriveServer::seen() {
    // What a Describe shows follows from these two; the rest is the drive's fixed build.
    return Seen{drive_.plugged(), drive_.lockState()};
}

void DriveServer::noticeChanges() {
    const Seen now = seen();
    if (now == last_) return;
    last_ = now;
    for (auto* c : connections_) {
        if (c->dead || !c->describes || c->closeAfterWrite) continue;
        // One notice not yet sent says it all: they are not piled up for a slow reader.
        if (c->sent < c->noticeEnd) continue;
        const auto notice = remote::frame(remote::encodeChangedNotice());
        c->out.insert(c->out.end(), notice.begin(), notice.end());
        c->noticeEnd = c->out.size();
        flush(*c);
    }
}

void DriveServer::flush(Connection& c) {
    while (!c.dead && c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            c.dead = true;
            break;
        }
        c.sent += static_cast<std::size_t>(n);
        // The test seam: the reply's last byte has just left, and nothing more is done.
        if (c.killAt != 0 && c.sent >= c.killAt) ::raise(SIGKILL);
    }
    if (c.sent == c.out.size()) {
        c.out.clear();
        c.sent = 0;
        c.noticeEnd = 0;
        if (c.closeAfterWrite) c.dead = true;
    }
}

bool DriveServer::canServe(const Connection& c) const {
    if (c.dead || c.closeAfterWrite || c.sent < c.out.size() || c.in.size() < 4) return false;
    const std::uint32_t length =
        std::uint32_t{c.in[0]} | (std::uint32_t{c.in[1]} << 8) | (std::uint32_t{c.in[2]} << 16) | (std::uint32_t{c.in[3]} << 24);
    // A length out of range is answered at once (with the error).
    return length == 0 || length > remote::kMaxBody || c.in.size() - 4 >= length;
}

void DriveServer::serveOne(Connection& c) {
    std::vector<std::uint8_t> body;
    const auto r = remote::takeFrame(c.in, body);
    if (r == remote::FrameResult::NeedMore) return;
    std::vector<std::uint8_t> reply;
    bool nthWrite = false;   // the test seam's write
    if (r == remote::FrameResult::BadLength) {
        reply = remote::encodeError(remote::kErrorBadLength, "length out of range");
        c.closeAfterWrite = true;
        c.in.clear();
    } else {
        bool closeAfter = false;
        const std::uint64_t writesBefore = vendorWrites_;
        reply = handle(body, closeAfter);
        nthWrite = killAfterWrite_ != 0 && vendorWrites_ != writesBefore && vendorWrites_ == killAfterWrite_;
        c.closeAfterWrite = closeAfter;
        if (!closeAfter) {
            if (body[0] < 4) answered_[body[0]].fetch_add(1);
            if (body[0] == remote::kDescribe) c.describes = true;
        }
    }
    // Notices go out before this reply, so that whoever sees the reply (or the effect of
    // a control command) finds the notice already waiting on every connection.
    noticeChanges();
    const auto framed = remote::frame(reply);
    c.out.insert(c.out.end(), framed.begin(), framed.end());
    if (nthWrite) c.killAt = c.out.size();
    flush(c);
}

void DriveServer::acceptNew() {
    for (std::size_t n = 0; n < kMaxConnections; ++n) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Only this user's programs (or the administrator's) may steer or read the drive.
        if (!platform::peerIsTrusted(fd)) {
            ::close(fd);
            continue;
        }
        std::size_t live = 0;
        Connection* quietest = nullptr;
        for (auto* c : connections_) {
            if (c->dead) continue;
            ++live;
            if (!quietest || c->lastHeard < quietest->lastHeard) quietest = c;
        }
        if (live >= kMaxConnections && quietest) quietest->dead = true;
        auto* c = new Connection;
        c->fd = fd;
        c->lastHeard = ++activity_;
        connections_.push_back(c);
    }
}

bool DriveServer::serveTurn(int timeoutMs) { return turn(timeoutMs, nullptr); }

bool DriveServer::turn(int timeoutMs, const sigset_t* waitMask) {
    if (listenFd_ < 0 || control_.shutdownRequested || stopped_) return false;
    bool waiting = false;   // a request already in hand: look at the sockets, do not wait
    fds_.clear();
    fds_.push_back({listenFd_, POLLIN, 0});
    for (auto* c : connections_) {
        short events = 0;
        if (c->sent < c->out.size())
            events = POLLOUT;
        else if (c->in.size() < kMaxBuffered)
            events = POLLIN;
        fds_.push_back({c->fd, events, 0});
        waiting = waiting || canServe(*c);
    }
    if (waiting) timeoutMs = 0;
    // A released drive comes back by itself when its pause ends, with no request to carry
    // the news: the wait ends then (on the time seam's clock), so that the connections
    // hear of it at that moment.
    if (const auto back = drive_.msUntilBack()) {
        const int untilBack = static_cast<int>(std::min<std::uint32_t>(*back, std::numeric_limits<int>::max()));
        timeoutMs = timeoutMs < 0 ? untilBack : std::min(timeoutMs, untilBack);
    }
    int n = 0;
    if (waitMask) {
        timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        n = ::ppoll(fds_.data(), fds_.size(), timeoutMs < 0 ? nullptr : &limit, waitMask);
    } else {
        n = ::poll(fds_.data(), fds_.size(), timeoutMs);
    }
    if (n < 0) {
        if (errno == EINTR) return true;
        std::perror("velt-emulator: poll");
        return false;
    }
    for (std::size_t i = 1; i < fds_.size(); ++i) {
        Connection& c = *connections_[i - 1];
        const short re = fds_[i].revents;
        if (re & POLLOUT) flush(c);
        if (re & POLLIN) {
            std::uint8_t buffer[65536];
            const std::size_t room = std::min(sizeof buffer, kMaxBuffered - std::min(kMaxBuffered, c.in.size()));
            const ssize_t r = room ? ::recv(c.fd, buffer, room, MSG_DONTWAIT) : 0;
            if (r > 0) {
                c.in.insert(c.in.end(), buffer, buffer + r);
                c.lastHeard = ++activity_;
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                c.dead = true;
            }
        } else if (re & (POLLHUP | POLLERR | POLLNVAL)) {
            if (c.sent == c.out.size()) c.dead = true;
        }
    }
    // One request of each connection per turn.
    for (auto* c : connections_) {
        if (control_.shutdownRequested || stopped_) break;
        if (canServe(*c)) serveOne(*c);
    }
    // What changed without a request (the end of a release pause) is told now.
    noticeChanges();
    if (fds_[0].revents & POLLIN) acceptNew();
    for (std::size_t i = 0; i < connections_.size();) {
        if (connections_[i]->dead) {
            ::close(connections_[i]->fd);
            delete connections_[i];
            connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return !control_.shutdownRequested && !stopped_;
}

int DriveServer::run() {
    if (listenFd_ < 0) return 1;
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, nullptr, &waitMask);
    const sigset_t stops = stopSignals();
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&stops, s)) sigdelset(&waitMask, s);
    // The stop signals are let through only while the loop waits, so one that came
    // before this run is still pending: what the flag holds is an earlier run's.
    stopSignal = 0;
    bool ok = true;
    while (stopSignal == 0 && !control_.shutdownRequested && !stopped_) {
        if (!turn(-1, &waitMask) && !control_.shutdownRequested && !stopped_) {
            ok = false;
            break;
        }
    }
    // A drive that stopped has said why; what it holds is not saved over what is on disk.
    if (stopped_) return 1;
    // The last save: a change that cannot be kept makes the end a failure.
    std::string error;
    if (!state_.saveIfChanged(drive_, error)) {
        std::fprintf(stderr, "velt-emulator: %s; the drive's last change is lost\n", error.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace emu
