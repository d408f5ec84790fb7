#include "platform/remote/RemoteDriveSource.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/UserFolders.h"

namespace platform {

namespace {

void setTimeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int connectTo(const std::string& path, int timeoutMs) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setTimeouts(fd, timeoutMs);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A drive program of another user could name any file of ours as its volume image
    // and have the tool format it, so only programs of our own user (or the
    // administrator's) are heard, wherever their socket lies.
    if (!peerIsTrusted(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RemoteDrive::RemoteDrive(std::string socketPath, RemoteTimeouts timeouts)
    : socketPath_(std::move(socketPath)), timeouts_(timeouts) {}

RemoteDrive::~RemoteDrive() {
    std::lock_guard guard(mutex_);
    closeLocked();
}

void RemoteDrive::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // What came over that connection may be out of date by the time another one opens.
    known_.reset();
}

bool RemoteDrive::exchangeLocked(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                                 int timeoutMs) {
    // A kept connection the program closed (it restarted since our last request) fails on
    // the write; then one fresh connection is tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = fd_ >= 0;
        if (!reused) {
            fd_ = connectTo(socketPath_, timeoutMs);
            if (fd_ < 0) return false;
        } else {
            setTimeouts(fd_, timeoutMs);
        }
        // The time-out bounds sending the whole request, and then receiving the whole
        // reply, however the program spaces its bytes.
        const int budget = timeoutMs > 0 ? timeoutMs : -1;   // 0: no time-out, as for the socket
        const auto framed = remote::frame(request);
        requests_.fetch_add(1);
        if (!remote::writeAll(fd_, framed.data(), framed.size(), budget)) {
            closeLocked();
            if (reused) continue;
            return false;
        }
        // Once the request went out it is never sent again: the drive may have carried it.
        int notices = 0;
        const bool got = remote::readReply(fd_, reply, notices, budget);
        if (notices > 0) known_.reset();
        if (got) return true;
        closeLocked();
        return false;
    }
    return false;
}

bool RemoteDrive::knownStillHoldsLocked() {
    if (fd_ < 0 || !known_) return false;
    // Anything to read on a connection with no request outstanding is a change notice, or
    // the end of the connection: either way the kept answer no longer holds. A look, not
    // a round trip.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) {
        known_.reset();
        return false;
    }
    return true;
}

std::optional<remote::DescribeReply> RemoteDrive::describeLocked(int timeoutMs) {
    std::vector<std::uint8_t> reply;
    describes_.fetch_add(1);
    if (!exchangeLocked(remote::encodeDescribeRequest(), reply, timeoutMs < 0 ? timeouts_.commandMs : timeoutMs))
        return std::nullopt;
    auto d = remote::decodeDescribeReply(reply);
    if (!d) {
        closeLocked();
        return std::nullopt;
    }
    if (!d->interfacePath.empty()) interfacePath_ = d->interfacePath;
    // An absent drive may come back at any moment (the pause after a release ends by
    // itself), so only a present one is kept.
    if (d->present) known_ = d;
    else known_.reset();
    return d;
}

std::optional<remote::DescribeReply> RemoteDrive::describe(int timeoutMs) {
    std::lock_guard guard(mutex_);
    return describeLocked(timeoutMs);
}

std::optional<remote::DescribeReply> RemoteDrive::known(int timeoutMs) {
    std::lock_guard guard(mutex_);
    if (knownStillHoldsLocked()) return known_;
    return describeLocked(timeoutMs);
}

bool RemoteDrive::present() {
    const auto d = known();
    return d && d->present;
}

std::string RemoteDrive::interfacePath() {
    {
        std::lock_guard guard(mutex_);
        if (!interfacePath_.empty()) return interfacePath_;
    }
    const auto d = known();
    return d ? d->interfacePath : std::string();
}

std::optional<VolumeImage> RemoteDrive::volume() {
    const auto d = known();
    if (!d || !d->hasVolume || d->imagePath.empty()) return std::nullopt;
    return VolumeImage{d->imagePath, d->volumeSize};
}

bool RemoteDrive::execute(ScsiExchange& ex) {
    ex.status = 0;
    std::memset(ex.sense, 0, sizeof ex.sense);
    ex.transferred = 0;
    if (ex.cdbLength == 0 || ex.cdbLength > sizeof ex.cdb || ex.length > remote::kMaxData ||
        (ex.length > 0 && ex.data == nullptr) || (ex.direction == DataDirection::None && ex.length != 0))
        return false;
    std::lock_guard guard(mutex_);
    std::vector<std::uint8_t> reply;
    if (!exchangeLocked(remote::encodeScsiRequest(ex), reply, timeouts_.commandMs)) return false;
    const auto r = remote::decodeScsiReply(reply, ex.direction, ex.length);
    if (!r) {
        closeLocked();
        return false;
    }
    if (!r->carried) return false;
    ex.status = r->status;
    std::memcpy(ex.sense, r->sense, sizeof ex.sense);
    ex.transferred = r->transferred;
    if (ex.direction == DataDirection::In && !r->dataIn.empty())
        std::memcpy(ex.data, r->dataIn.data(), r->dataIn.size());
    return true;
}

std::optional<remote::ControlReply> RemoteDrive::control(const std::vector<std::string>& words) {
    if (words.empty() || words.size() > remote::kMaxControlWords) return std::nullopt;
    for (const auto& w : words)
        if (w.size() > remote::kMaxControlWord) return std::nullopt;
    std::lock_guard guard(mutex_);
    std::vector<std::uint8_t> reply;
    if (!exchangeLocked(remote::encodeControlRequest(words), reply, timeouts_.commandMs)) return std::nullopt;
    auto c = remote::decodeControlReply(reply);
    if (!c) closeLocked();
    return c;
}

RemoteDriveSource::RemoteDriveSource(RemoteTimeouts timeouts) : userFolder_(true), timeouts_(timeouts) {}

RemoteDriveSource::RemoteDriveSource(std::string folder, RemoteTimeouts timeouts)
    : folder_(std::move(folder)), timeouts_(timeouts) {}

void RemoteDriveSource::setFolder(std::string folder) {
    std::lock_guard guard(mutex_);
    userFolder_ = false;
    folder_ = std::move(folder);
    drives_.clear();
    refusal_.reset();
}

std::string RemoteDriveSource::folderLocked() const {
    if (!userFolder_) return folder_;
    std::string path, error;
    FolderProblem problem;
    refusal_.reset();
    switch (socketFolder(false, path, error, &problem)) {
        case FolderCheck::Ok:
            return path;
        case FolderCheck::Missing:
            return {};   // no drive program has started yet
        case FolderCheck::Refused:
            // Said once: an enumeration runs again and again.
            if (!warned_) std::fprintf(stderr, "emulated drives not looked for: %s\n", error.c_str());
            warned_ = true;
            refusal_ = std::move(problem);
            return {};
    }
    return {};
}

std::optional<FolderProblem> RemoteDriveSource::refusal() const {
    std::lock_guard guard(mutex_);
    return refusal_;
}

std::string RemoteDriveSource::folder() const {
    std::lock_guard guard(mutex_);
    return folderLocked();
}

std::vector<std::shared_ptr<RemoteDrive>> RemoteDriveSource::drives() {
    std::lock_guard guard(mutex_);
    const std::string dir = folderLocked();
    std::vector<std::string> names;
    if (!dir.empty()) {
        if (DIR* d = ::opendir(dir.c_str())) {
            const std::string suffix = remote::kSocketSuffix;
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                    names.push_back(name);
            }
            ::closedir(d);
        }
    }
    std::sort(names.begin(), names.end());
    // A folder full of sockets must not stall an enumeration for long: past this many
    // the rest are left out.
    constexpr std::size_t kMaxDrives = 64;
    if (names.size() > kMaxDrives) names.resize(kMaxDrives);
    std::map<std::string, std::shared_ptr<RemoteDrive>> kept;
    std::vector<std::shared_ptr<RemoteDrive>> out;
    for (const auto& name : names) {
        const std::string path = remote::socketPath(dir, name.substr(0, name.size() - std::strlen(remote::kSocketSuffix)));
        auto it = drives_.find(path);
        auto drive = it != drives_.end() ? it->second : std::make_shared<RemoteDrive>(path, timeouts_);
        if (drive->known(timeouts_.probeMs)) {
            kept[path] = drive;
            out.push_back(std::move(drive));
        }
    }
    // Sockets gone from the folder, or no longer answering, are forgotten with their
    // connections.
    drives_ = std::move(kept);
    return out;
}

std::vector<std::shared_ptr<AttachedDisk>> RemoteDriveSource::disks() {
    auto list = drives();
    return {list.begin(), list.end()};
}

}  // namespace platform
