#pragma once
// One attached VELT drive and the library's entry points: find the drives, tell their
// state, authenticate with a pass phrase, open the fingerprint sensor, set the encryption
// mode, change the pass phrase, release the drive, and send the sensor control byte.
// A drive reaches its disk only through disk handles opened for each access.
#include <cstdint>

#include "drive/channel/Mailbox.h"
#include "drive/channel/SecureChannel.h"
#include "drive/core/RefCounted.h"
#include "drive/core/RefList.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorTunnel.h"

class DiskDescriptor;
class DiskHandle;

// The kind a disk shows in its signature sector; -1 when it carries none.
enum DiskKind : std::int32_t {
    DiskKindNone = -1,
    DiskKindUnlocked = 0,        // "Vorda VeltDrive Disk"
    DiskKindConfiguration = 1,   // "Vorda VeltDrive Configuration Disk"
    DiskKindAuthentified = 2,    // "Vorda VeltDrive Authentified Disk"
};

// What DriveDevice::setupState reports: 0 locked (factory state or configured),
// 1 already unlocked (left alone by the application), 2 authenticated.
enum DriveState : int {
    DriveStateLocked = 0,
    DriveStateUnlocked = 1,
    DriveStateAuthenticated = 2,
};

constexpr int EncryptionModeDES = 18;
constexpr int EncryptionModeTripleDES = 26;
constexpr int SensorModeNormal = 12;

class DriveDevice final : public RefCounted, public Mailbox {
public:
    // Used by EnumerateDrives only: takes its own reference on disk.
    DriveDevice(DiskDescriptor* disk, DiskKind kind);

    int setupState() const;
    DiskKind kind() const { return kind_; }

    // Pass phrase as Latin-1 bytes up to a terminating zero; null allowed. After false,
    // lastFault() tells a refusal (Refused) from a drive that did not answer (NoAnswer).
    bool authenticate(const char* passPhrase);
    // The sensor command context, owned by the drive and valid until the next openSensor
    // or the drive's destruction; null on failure.
    PTContext* openSensor();
    bool setEncryptionMode(int mode);
    // After false, passPhraseChangeUncertain() tells whether the drive may hold the new
    // pass phrase all the same.
    bool changePassPhrase(const char* passPhrase);
    bool releaseDrive();
    bool setSensorMode(int mode);
    // The interface id of the drive's disk; null once the drive was released.
    const char* interfaceId() const;
    // The disk's size in bytes as its READ CAPACITY gave it when the drive was found; 0
    // when that was not answered or gave no block length, and once the drive was released.
    std::uint64_t capacityBytes() const;
    // Asks the disk for its size now, with one READ CAPACITY, counted as capacityBytes
    // counts it; 0 when it goes unanswered or gives no block length, and once the drive was
    // released. What the drive was found with is left as it was: the disk's handles keep
    // addressing it in the sectors they were opened with.
    std::uint64_t askCapacityBytes();

    // How the last attempt to reach the drive ended, whichever operation made it (the
    // sensor commands too): None when it worked; NoAnswer when its disk could not be
    // reached or nothing of the drive's came back; Refused when the drive answered under
    // another pass phrase (a configured drive refuses an empty one without being asked);
    // Other when it answered something unexpected. An operation that sends nothing
    // leaves it as it was.
    ChannelFault lastFault() const;
    // After a changePassPhrase that failed: true when its commit had gone out, so the
    // drive may hold the new pass phrase all the same.
    bool passPhraseChangeUncertain() const { return channel_.commitUncertain(); }

    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override;
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override;

    static DiskKind probeDiskKind(DiskHandle* handle);

    SecureChannel& channel() { return channel_; }
    SensorTunnel& tunnel() { return tunnel_; }
    SensorLinkOps* linkOps() { return linkOps_; }
    PTContext* sensor() { return sensor_; }

private:
    ~DriveDevice() override;
    bool transferMailbox(bool read, std::uint8_t* sector);

    SecureChannel channel_;
    SensorTunnel tunnel_;
    DiskDescriptor* disk_ = nullptr;
    DiskKind kind_;
    SensorLinkOps* linkOps_ = nullptr;
    PTContext* sensor_ = nullptr;
    // What authenticate found before any message went out (the disk gone, an empty pass
    // phrase for a configured drive); cleared by every mailbox transfer.
    ChannelFault ownFault_ = ChannelFault::None;
};

// Fills out with one DriveDevice per VELT drive found (the list holds the only reference
// of each). False for a null list or when the disks could not be listed.
bool EnumerateDrives(RefList* out);
