#pragma once
// The client side of the emulated drive programs: each running `velt-emulator` answers on
// a Unix socket in one folder, and RemoteDriveSource turns every socket there that
// answers into one platform::AttachedDisk.
//
// Time: the program runs on the real clock in another process, so the socket reads and
// writes here have real time-outs (SO_RCVTIMEO / SO_SNDTIMEO, and a real-time budget for
// each whole request and reply read from the seam's real source). They are the one place
// that waits on real time whatever clock the process runs on; nothing here sleeps.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AttachedDisk.h"
#include "platform/remote/EmulatorProtocol.h"

namespace platform {

struct RemoteTimeouts {
    int commandMs = 2000;   // one request and its reply
    int probeMs = 500;      // the Describe an enumeration sends to each socket
};

// One emulated drive program, reached through its socket. The connection is opened on
// first use, kept, and opened again after a failure (the program may have restarted).
class RemoteDrive final : public AttachedDisk {
public:
    explicit RemoteDrive(std::string socketPath, RemoteTimeouts timeouts = {});
    ~RemoteDrive() override;
    RemoteDrive(const RemoteDrive&) = delete;
    RemoteDrive& operator=(const RemoteDrive&) = delete;

    bool present() override;
    std::string interfacePath() override;
    bool execute(ScsiExchange& exchange) override;
    std::optional<VolumeImage> volume() override;

    // Whole Describe reply, or nothing when the program does not answer.
    std::optional<remote::DescribeReply> describe(int timeoutMs = -1);
    // A control request (docs/emulator-socket-protocol.md); nothing when no answer came.
    std::optional<remote::ControlReply> control(const std::vector<std::string>& words);
    const std::string& socketPath() const { return socketPath_; }

private:
    bool exchangeLocked(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply, int timeoutMs);
    void closeLocked();

    std::string socketPath_;
    RemoteTimeouts timeouts_;
    std::mutex mutex_;
    int fd_ = -1;
    std::string interfacePath_;   // remembered: stable across the drive's releases
};

class RemoteDriveSource final : public DiskSource {
public:
    explicit RemoteDriveSource(std::string folder = remote::kDefaultSocketFolder, RemoteTimeouts timeouts = {});
    // One disk per socket in the folder that answers a Describe, in name order (the first
    // 64 names ending in ".sock").
    std::vector<std::shared_ptr<AttachedDisk>> disks() override;
    // The same, as RemoteDrive (for control requests).
    std::vector<std::shared_ptr<RemoteDrive>> drives();
    void setFolder(std::string folder);
    std::string folder() const;

private:
    mutable std::mutex mutex_;
    std::string folder_;
    RemoteTimeouts timeouts_;
};

}  // namespace platform
