#pragma once
// The client side of the emulated drive programs: each running `velt-emulator` answers on
// a Unix socket in one folder, and RemoteDriveSource turns every socket there that
// answers into one platform::AttachedDisk.
//
// Round trips: a SCSI command costs one request and its reply, nothing more. What a
// Describe answered (present, interface path, volume) is kept while the connection it
// came over stays open and quiet: the program tells that connection, unasked, whenever
// the answer changes (docs/emulator-socket-protocol.md), so a pending notice or the end
// of the connection is seen with a look at the socket, without a request. An answer of
// "not present" is never kept: it is asked again each time.
//
// Time: the program runs on the real clock in another process, so the socket reads and
// writes here have real time-outs (SO_RCVTIMEO / SO_SNDTIMEO, and a real-time budget for
// each whole request and reply read from the seam's real source). They are the one place
// that waits on real time whatever clock the process runs on; nothing here sleeps.
#include <atomic>
#include <map>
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

    // Whole Describe reply, asked of the program now, or nothing when it does not answer.
    std::optional<remote::DescribeReply> describe(int timeoutMs = -1);
    // The kept Describe answer while it still holds, else a fresh one (as describe).
    std::optional<remote::DescribeReply> known(int timeoutMs = -1);
    // A control request (docs/emulator-socket-protocol.md); nothing when no answer came.
    std::optional<remote::ControlReply> control(const std::vector<std::string>& words);
    const std::string& socketPath() const { return socketPath_; }

    // Requests sent so far (each one a round trip), and how many of them were Describes.
    std::uint64_t requestsSent() const { return requests_.load(); }
    std::uint64_t describesSent() const { return describes_.load(); }

private:
    bool exchangeLocked(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply, int timeoutMs);
    std::optional<remote::DescribeReply> describeLocked(int timeoutMs);
    // Whether the kept answer still holds: a live connection with nothing waiting on it.
    bool knownStillHoldsLocked();
    void closeLocked();

    std::string socketPath_;
    RemoteTimeouts timeouts_;
    std::mutex mutex_;
    int fd_ = -1;
    std::string interfacePath_;   // remembered: stable across the drive's releases
    std::optional<remote::DescribeReply> known_;
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> describes_{0};
};

class RemoteDriveSource final : public DiskSource {
public:
    // The user's socket folder (platform/UserFolders.h), looked up at each
    // enumeration.
    explicit RemoteDriveSource(RemoteTimeouts timeouts = {});
    // A folder of one's own choosing (tests, tools).
    explicit RemoteDriveSource(std::string folder, RemoteTimeouts timeouts = {});
    // One disk per socket in the folder that answers, in name order (the first 64 names
    // ending in ".sock"). A drive that answered before keeps its object, its connection
    // and its kept Describe answer, so an enumeration costs no round trip for it.
    std::vector<std::shared_ptr<AttachedDisk>> disks() override;
    // The same, as RemoteDrive (for control requests).
    std::vector<std::shared_ptr<RemoteDrive>> drives();
    void setFolder(std::string folder);
    // The folder enumerated (empty when the user's socket folder is unusable).
    std::string folder() const;
    // Why the last look at the user's socket folder found it refused; nothing when it was
    // usable or not there yet, and for a folder of one's own choosing.
    std::optional<FolderProblem> refusal() const override;

private:
    std::string folderLocked() const;

    mutable std::mutex mutex_;
    bool userFolder_ = false;
    std::string folder_;
    RemoteTimeouts timeouts_;
    std::map<std::string, std::shared_ptr<RemoteDrive>> drives_;   // by socket path
    mutable bool warned_ = false;
    mutable std::optional<FolderProblem> refusal_;
};

}  // namespace platform
