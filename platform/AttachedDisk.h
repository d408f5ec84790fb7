#pragma once
// The machine model's view of one disk plugged into the emulated computer: something
// that answers SCSI commands and may present a volume. The in-process emulated drive,
// the emulated drive program reached over its socket, and the plain disks that tests
// place beside them (a system disk, a foreign USB stick) all implement it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserFolders.h"

namespace platform {

enum class DataDirection : std::uint8_t { None, In, Out };

// One SCSI command as the disk sees it, and what the disk answers.
struct ScsiExchange {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    std::uint8_t* data = nullptr;       // In: the disk fills it; Out: the disk reads it
    std::uint32_t length = 0;           // bytes of data offered
    // Filled by the disk:
    std::uint8_t status = 0;            // SCSI status (0 good, 2 CHECK CONDITION)
    std::uint8_t sense[18] = {};
    std::uint32_t transferred = 0;      // bytes actually moved
};

// A volume that lies on a disk: a (sparse) image file the platform reads and writes.
struct VolumeImage {
    std::string imagePath;
    std::uint64_t sizeBytes = 0;
};

class AttachedDisk {
public:
    virtual ~AttachedDisk() = default;
    // Visible to the enumeration now (a released drive is gone for a while).
    virtual bool present() = 0;
    // Device interface path, e.g. "\\?\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0#{...}";
    // stable across a release of the drive.
    virtual std::string interfacePath() = 0;
    // False when the device does not answer at all (gone, I/O failure); true when the
    // command was carried, whatever its SCSI status.
    virtual bool execute(ScsiExchange& exchange) = 0;
    // The volume the disk presents now, if any.
    virtual std::optional<VolumeImage> volume() = 0;
};

// Supplies disks found at enumeration time (the emulated drive programs' sockets).
class DiskSource {
public:
    virtual ~DiskSource() = default;
    virtual std::vector<std::shared_ptr<AttachedDisk>> disks() = 0;
    // Why the last disks() could not look for disks at all (the folder it looks in was
    // refused as unsafe or unusable); nothing when it looked.
    virtual std::optional<FolderProblem> refusal() const { return std::nullopt; }
};

}  // namespace platform
