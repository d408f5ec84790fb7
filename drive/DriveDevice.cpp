/*
 * Wraps one attached drive disk: it recognizes the drive's kind from a signature sector, exchanges
 * sectors with it through a mailbox at LBA 2, and connects the sensor library's link callbacks to
 * the drive's tunnel. A DriveDevice holds its own reference on the disk descriptor, a callback
 * table whose context points back at the object, a secure channel with a tunnel over it, and an
 * optional sensor context. Authentication probes the disk again before any channel exchange, and
 * opening the sensor opens the tunnel over the channel before the library context is created.
 * EnumerateDrives filters the platform's disk list, probes each disk, and appends a DriveDevice
 * for every recognized one.
 */
#include "drive/DriveDevice.h"

#include <cstring>
#include <new>

#include "drive/transport/Discovery.h"
#include "drive/transport/DiskHandle.h"
#include "drive/transport/ScsiTransport.h"

namespace {

constexpr std::uint64_t kSignatureOffset = 512;     // LBA 1
constexpr std::uint64_t kSignatureOffsetAlt = 16896; // LBA 33
constexpr std::uint64_t kMailboxOffset = 1024;      // LBA 2
// The offsets above are block numbers times this size: 1 × 512 = 512, 2 × 512 = 1024, 33 × 512 =
// 16896.
constexpr std::uint32_t kSector = 512;

// Compared with their terminating zero, so a longer text that starts alike is no match.
constexpr const char* kSignatures[] = {
    "Vorda VeltDrive Disk",
    "Vorda VeltDrive Configuration Disk",
    "Vorda VeltDrive Authentified Disk",
};

// A signature's position in kSignatures becomes the DiskKind returned, so reordering the array
// changes the kinds. The longest signature needs 35 bytes with its zero, well within a 512-byte
// sector.
DiskKind kindOfSector(const std::uint8_t* sector) {
    for (int kind = 0; kind < 3; ++kind) {
        const char* signature = kSignatures[kind];
        if (std::memcmp(sector, signature, std::strlen(signature) + 1) == 0) return static_cast<DiskKind>(kind);
    }
    return DiskKindNone;
}

// READ CAPACITY's two fields as a size in bytes; 0 without a block length. The count is the
// last block + 1 in 32 bits: a last block of 0xFFFFFFFF leaves 0, which is 2^32 blocks.
std::uint64_t bytesOfCapacity(std::uint32_t blockCount, std::uint32_t blockLength) {
    if (blockLength == 0) return 0;
    // The multiplication is done in 64 bits. 2^32 blocks × 512 is 2^41 bytes, which would not fit
    // in 32 bits.
    const std::uint64_t blocks = blockCount != 0 ? blockCount : 0x100000000ull;
    return blocks * blockLength;
}

// The context is set to the owning DriveDevice in the constructor, so these callbacks are valid
// only while that object lives.
DriveDevice* driveOf(SensorLinkOps* ops) { return static_cast<DriveDevice*>(ops->context); }

int linkDebug(SensorLinkOps*, const char*) { return 0; }
// Hooks that report a bool are turned into 0 or PTErrLink. The stream calls below pass their own
// codes through unchanged.
int linkOpen(SensorLinkOps* ops) { return driveOf(ops)->tunnel().openHook() ? 0 : PTErrLink; }
int linkClose(SensorLinkOps* ops) { return driveOf(ops)->tunnel().closeHook() ? 0 : PTErrLink; }
int linkNoEffect(SensorLinkOps*) { return 0; }
int linkValueHook(SensorLinkOps* ops, std::uint32_t value) {
    return driveOf(ops)->tunnel().valueHook(value) ? 0 : PTErrLink;
}
int linkPurge(SensorLinkOps* ops) { return SensorStreamPurge(&driveOf(ops)->tunnel()); }
int linkReadByte(SensorLinkOps* ops, std::uint8_t* byte) { return SensorStreamReadByte(&driveOf(ops)->tunnel(), byte); }
int linkWriteByte(SensorLinkOps* ops, std::uint8_t byte) { return SensorStreamWriteByte(&driveOf(ops)->tunnel(), byte); }
int linkFlush(SensorLinkOps* ops) { return SensorStreamFlush(&driveOf(ops)->tunnel()); }
int linkUnsupported(SensorLinkOps*) { return PTErrLink; }

}  // namespace

// The callback table is allocated without throwing and may be null. In that case authenticate
// fails with the fault Other.
DriveDevice::DriveDevice(DiskDescriptor* disk, DiskKind kind)
    : channel_(this), kind_(kind) {
    if (disk != nullptr) disk_ = static_cast<DiskDescriptor*>(disk->addRef());
    linkOps_ = new (std::nothrow) SensorLinkOps{};
    if (linkOps_ != nullptr) {
        linkOps_->debug = linkDebug;
        linkOps_->open = linkOpen;
        linkOps_->close = linkClose;
        // These two hooks report success and do nothing.
        linkOps_->hook3 = linkNoEffect;
        linkOps_->hook4 = linkNoEffect;
        linkOps_->hook5 = linkValueHook;
        linkOps_->purge = linkPurge;
        linkOps_->readByte = linkReadByte;
        linkOps_->writeByte = linkWriteByte;
        linkOps_->flush = linkFlush;
        linkOps_->unsupported10 = linkUnsupported;
        linkOps_->unsupported11 = linkUnsupported;
        linkOps_->context = this;
    }
}

// The sensor context was created over linkOps_, so it is freed before the table is deleted.
DriveDevice::~DriveDevice() {
    if (sensor_ != nullptr) PTContextFree(sensor_);
    sensor_ = nullptr;
    if (disk_ != nullptr) disk_->release();
    disk_ = nullptr;
    delete linkOps_;
}

int DriveDevice::setupState() const {
    switch (kind_) {
        case DiskKindUnlocked: return DriveStateUnlocked;
        case DiskKindAuthentified: return DriveStateAuthenticated;
        default: return DriveStateLocked;
    }
}

// LBA 1 is tried first and then LBA 33. A failed or short read at either offset ends the probe
// with None, without trying the other offset.
DiskKind DriveDevice::probeDiskKind(DiskHandle* handle) {
    if (handle == nullptr) return DiskKindNone;
    std::uint8_t sector[kSector];
    for (std::uint64_t offset : {kSignatureOffset, kSignatureOffsetAlt}) {
        std::uint32_t done = 0;
        if (!handle->readBytes(sector, kSector, offset, &done) || done != kSector) return DiskKindNone;
        const DiskKind kind = kindOfSector(sector);
        if (kind != DiskKindNone) return kind;
    }
    return DiskKindNone;
}

// A fresh handle is opened and released for every transfer, so nothing stays open between mailbox
// exchanges.
bool DriveDevice::transferMailbox(bool read, std::uint8_t* sector) {
    // From here on the channel tells how the exchange ended.
    ownFault_ = ChannelFault::None;
    if (disk_ == nullptr) return false;
    DiskHandle* handle = openDiskHandle(disk_);
    if (handle == nullptr) return false;
    std::uint32_t done = 0;
    const bool ok = read ? handle->readBytes(sector, kSector, kMailboxOffset, &done)
                         : handle->writeBytes(sector, kSector, kMailboxOffset, &done);
    handle->release();
    return ok && done == kSector;
}

bool DriveDevice::mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) {
    // The cast only lets the shared helper take one pointer type. On the write path the buffer is
    // only the source.
    return transferMailbox(false, const_cast<std::uint8_t*>(sector));
}

bool DriveDevice::mailboxRead(std::uint8_t sector[kMailboxSectorSize]) { return transferMailbox(true, sector); }

// The fault moves from Other (no callback table) to NoAnswer (disk gone or no signature any more)
// to None, just before the exchange.
bool DriveDevice::authenticate(const char* passPhrase) {
    ownFault_ = ChannelFault::Other;
    if (linkOps_ == nullptr) return false;
    // Released (or never held): the drive is not ours to reach any more.
    ownFault_ = ChannelFault::NoAnswer;
    if (disk_ == nullptr) return false;
    // The disk may have changed since the enumeration (unplugged, released elsewhere).
    DiskHandle* handle = openDiskHandle(disk_);
    if (handle == nullptr) return false;
    const DiskKind now = probeDiskKind(handle);
    handle->release();
    if (now == DiskKindNone) return false;

    ownFault_ = ChannelFault::None;
    const bool empty = passPhrase == nullptr || passPhrase[0] == '\0';
    // The channel exchange is tried at most twice. For a configured drive with an empty pass
    // phrase, both rounds only set Refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A locked, configured drive never accepts the empty pass phrase: spare the exchange.
        if (kind_ == DiskKindConfiguration && empty) {
            ownFault_ = ChannelFault::Refused;
            continue;
        }
        if (channel_.authenticate(passPhrase)) return true;
    }
    return false;
}

// An unlocked drive has no sensor. On a tunnel or context failure the result is null and sensor_
// stays null.
PTContext* DriveDevice::openSensor() {
    if (kind_ == DiskKindUnlocked) return nullptr;
    if (sensor_ != nullptr) {
        PTContext* previous = sensor_;
        sensor_ = nullptr;  // forgotten at once: a later failure must not free it again
        PTContextFree(previous);
    }
    if (!tunnel_.open(&channel_)) return nullptr;
    PTContext* context = nullptr;
    if (PTContextCreate(nullptr, linkOps_, &context) != PTSuccess) return nullptr;
    sensor_ = context;
    return sensor_;
}

// Only the two known modes reach the channel. Any other value returns false with nothing sent.
bool DriveDevice::setEncryptionMode(int mode) {
    std::uint8_t byte;
    if (mode == EncryptionModeDES) byte = SecureChannel::kModeDes;
    else if (mode == EncryptionModeTripleDES) byte = SecureChannel::kModeTripleDes;
    else return false;
    return channel_.setMode(byte);
}

bool DriveDevice::changePassPhrase(const char* passPhrase) { return channel_.changePassPhrase(passPhrase); }

// The disk reference is dropped only when the channel's release succeeds. After that, authenticate
// fails with NoAnswer and mailbox transfers return false.
bool DriveDevice::releaseDrive() {
    const bool released = channel_.release();
    if (released && disk_ != nullptr) {
        disk_->release();
        disk_ = nullptr;
    }
    return released;
}

bool DriveDevice::setSensorMode(int mode) {
    if (!tunnel_.isOpen()) return false;
    // Only bits 1 to 3 are sent: mode 0x0F sends 0x0E, and 0x11 sends 0x00.
    return tunnel_.control(static_cast<std::uint8_t>(mode & 0x0E));
}

ChannelFault DriveDevice::lastFault() const {
    // A fault the device set itself takes precedence over the channel's own.
    return ownFault_ != ChannelFault::None ? ownFault_ : channel_.lastFault();
}

const char* DriveDevice::interfaceId() const { return disk_ != nullptr ? disk_->interfaceId.c_str() : nullptr; }

// Uses the block fields already stored on the descriptor's device. askCapacityBytes sends a new
// READ CAPACITY instead, and returns 0 when that command fails.
std::uint64_t DriveDevice::capacityBytes() const {
    if (disk_ == nullptr || !disk_->device) return 0;
    return bytesOfCapacity(disk_->device->blockCount, disk_->device->blockLength);
}

std::uint64_t DriveDevice::askCapacityBytes() {
    if (disk_ == nullptr || !disk_->device) return 0;
    std::uint32_t blockCount = 0;
    std::uint32_t blockLength = 0;
    ScsiDisk disk(disk_->device);
    if (!disk.readCapacity(blockCount, blockLength)) return 0;
    return bytesOfCapacity(blockCount, blockLength);
}

bool EnumerateDrives(RefList* out) {
    if (out == nullptr) return false;
    RefList disks;
    if (!ListDriveDisks(&disks)) return false;
    disks.rewind();
    while (RefCounted* entry = disks.next(0)) {
        auto* disk = static_cast<DiskDescriptor*>(entry);
        // Disks with another name, or not present, are skipped without being opened.
        if (disk->name != DriveDisplayName || disk->present == 0) continue;
        DiskHandle* handle = openDiskHandle(disk);
        if (handle == nullptr) continue;
        const DiskKind kind = DriveDevice::probeDiskKind(handle);
        if (kind != DiskKindNone) {
            auto* drive = new (std::nothrow) DriveDevice(disk, kind);
            if (drive != nullptr) {
                out->append(drive);
                // The drive is released once appended to the caller's list, so it keeps no
                // reference of its own from here.
                drive->release();
            }
        }
        handle->release();
    }
    disks.clear();
    return true;
}
