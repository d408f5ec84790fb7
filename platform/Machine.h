#pragma once
// The machine behind platform/System.h: the disks plugged in (directly or through disk
// sources), their device numbers, ASPI adapters and drive letters, the open handles, and
// a trace of every call. Tests reset it, attach disks, choose the road, inject faults and
// read the trace; production code uses the same instance with the default sources.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AttachedDisk.h"
#include "platform/System.h"

namespace platform {

enum class Fault {
    OpenFails,             // OpenDevice on a matching path fails (ErrorFileNotFound)
    CloseFails,            // CloseHandle of a matching device fails (the handle still goes)
    PassThroughFails,      // ScsiPassThroughDirect fails (ErrorIoDevice); nothing reaches the disk
    DeviceNumberFails,     // GetStorageDeviceNumber fails
    CheckCondition,        // the command reaches the disk, then ends with CHECK CONDITION + sense
    ShortTransfer,         // the command moves only `value` bytes
    SrbError,              // an ASPI command completes with AspiError
    SrbPending,            // an ASPI command completes only after `value` polls or waits
                           // (0xFFFFFFFF: never)
    VolumeOpenFails,       // opening a matching volume fails (ErrorAccessDenied)
    VolumeLockFails,       // LockVolume fails (ErrorAccessDenied)
    VolumeDismountFails,   // DismountVolume fails
    InterfaceSetFails,     // OpenInterfaceSet of `interfaceClass` fails
    PlatformQueryFails,    // QueryPlatformId gives 0
    AnswerLost,            // pass-through: the disk carries the command out, then the call fails
                           // (ErrorIoDevice) as if its answer was lost; data read stays away
};

struct FaultRule {
    Fault fault = Fault::OpenFails;
    // Which device: a disk or volume interface path, "\\.\X:", or "X" for a drive letter;
    // compared without regard to case. Empty: every device.
    std::string path;
    // Only commands with this operation code (-1: any).
    int opcode = -1;
    std::uint32_t times = 0xFFFFFFFFu;  // how many matching calls it hits
    // Its position: how many matching calls pass untouched before it starts to hit.
    std::uint32_t skip = 0;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> sense;    // CheckCondition: the sense bytes
    InterfaceClass interfaceClass = InterfaceClass::Disk;
};

// One call as the machine saw it.
struct TraceEntry {
    std::string call;   // "open", "close", "passThrough", "deviceNumber", "interfaceSet", "aspiLoad",
                        // "aspiSupportInfo", "aspiCommand", "aspiFree", "lock", "dismount", "unlock",
                        // "read", "write", "geometry", "copy", "driveStrings", "platformId"
    std::string path;   // device path, volume letter, module name, or target file
    bool ok = false;
    std::uint32_t error = 0;
    // SCSI commands (pass-through and ASPI execution):
    std::vector<std::uint8_t> cdb;
    std::uint8_t dataIn = 0;         // pass-through direction
    std::uint8_t targetId = 0;       // pass-through target id / ASPI target
    std::uint8_t adapter = 0;        // ASPI adapter
    std::uint8_t aspiCommand = 0;
    std::uint8_t srbFlags = 0;
    std::uint32_t length = 0;        // bytes offered
    std::uint32_t timeout = 0;       // pass-through seconds
    std::uint64_t offset = 0;        // volume reads and writes
    DeviceAccess access = AccessNone;
};

class Machine {
public:
    static Machine& instance();

    // A fresh machine: pass-through road, no ASPI library, no disks or sources, no faults,
    // no open handles, an empty trace. Letters start again at C.
    void reset();

    void setPlatformId(int id);
    int platformId() const;
    // Whether an ASPI library is installed, and the status byte its support query reports.
    void setAspiInstalled(bool installed, std::uint8_t supportStatus = AspiComplete);
    bool aspiLoaded() const;

    void attach(std::shared_ptr<AttachedDisk> disk);
    void detach(const std::shared_ptr<AttachedDisk>& disk);
    void addSource(std::shared_ptr<DiskSource> source);
    void clearSources();

    void inject(FaultRule rule);
    void clearFaults();

    std::vector<TraceEntry> trace() const;
    void clearTrace();
    std::size_t openHandleCount() const;

    // The letter given to the volume of the disk with this interface path, or 0.
    char letterOf(const std::string& diskPath);

    // Implementation of platform/System.h; not for direct use.
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Machine();
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
