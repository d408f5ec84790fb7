#pragma once
// The operating-system services the drive library and the application call, in our own
// small shape: device handles with a per-thread last error, SCSI pass-through, storage
// device numbers, the walk over disk and volume interfaces, the ASPI command library,
// events, sleeping, and the volume operations of the formatting job. Every call is served
// by the process-wide machine model (platform/Machine.h), which tests fill with disks,
// fault rules, and read back as a trace.
//
// Structures here are our own; nothing relies on their sizes matching any other system's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UserFolders.h"

namespace platform {

// ---------------------------------------------------------------- platform id

inline constexpr int PlatformAspi = 1;         // the ASPI road
inline constexpr int PlatformPassThrough = 2;  // the pass-through road

// The platform id the library's start-up code reads once; 0 when the query fails.
int QueryPlatformId();

// ---------------------------------------------------------------- handles and errors

using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

enum ErrorCode : std::uint32_t {
    ErrorSuccess = 0,
    ErrorFileNotFound = 2,
    ErrorAccessDenied = 5,
    ErrorInvalidHandle = 6,
    ErrorNotReady = 21,
    ErrorLockViolation = 33,
    ErrorInvalidParameter = 87,
    ErrorInsufficientBuffer = 122,
    ErrorNotLocked = 158,
    ErrorNoMoreItems = 259,
    ErrorIoDevice = 1117,
};

// The last error of the calling thread, set by every failing call below.
std::uint32_t LastError();
void SetLastError(std::uint32_t code);

// Access wanted on a device; None opens for device queries only.
enum DeviceAccess : std::uint32_t { AccessNone = 0, AccessRead = 1, AccessWrite = 2, AccessReadWrite = 3 };

// Opens an existing device, shared for reading and writing: a disk by its interface path,
// a volume by its interface path or as "\\.\X:".
Handle OpenDevice(const std::string& path, DeviceAccess access);
// Closes a device or event handle.
bool CloseHandle(Handle handle);

// ---------------------------------------------------------------- SCSI pass-through

enum PassThroughDirection : std::uint8_t { PassThroughOut = 0, PassThroughIn = 1, PassThroughUnspecified = 2 };

struct PassThroughRequest {
    std::uint16_t length = 0;            // sizeof(PassThroughRequest)
    std::uint8_t scsiStatus = 0;         // filled by the call
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
    std::uint8_t cdbLength = 0;
    std::uint8_t senseInfoLength = 0;
    std::uint8_t dataIn = PassThroughUnspecified;
    std::uint32_t dataTransferLength = 0;  // in: offered; out: moved
    std::uint32_t timeOutValue = 0;        // seconds
    void* dataBuffer = nullptr;
    std::uint32_t senseInfoOffset = 0;     // from the start of the request
    std::uint8_t cdb[16] = {};
};

inline constexpr std::size_t PassThroughSenseSize = 18;

// The request followed by its sense area, as one block.
struct PassThroughBlock {
    PassThroughRequest request;
    std::uint8_t sense[PassThroughSenseSize] = {};
};

// Sends one command to the disk behind the handle (opened for reading and writing).
// inSize must be sizeof(PassThroughRequest), outSize at most sizeof(PassThroughBlock) and
// at least senseInfoOffset + senseInfoLength. True when the command was carried, whatever
// its SCSI status; the status, the bytes moved and the sense bytes come back in the block.
bool ScsiPassThroughDirect(Handle handle, PassThroughBlock* block, std::uint32_t inSize, std::uint32_t outSize,
                           std::uint32_t* bytesReturned);

// ---------------------------------------------------------------- device numbers

inline constexpr std::uint32_t DeviceTypeDisk = 0x07;
inline constexpr std::uint32_t DeviceTypeUnknown = 0x22;

struct StorageDeviceNumber {
    std::uint32_t deviceType = 0;
    std::uint32_t deviceNumber = 0;
    std::uint32_t partitionNumber = 0;
};

bool GetStorageDeviceNumber(Handle handle, StorageDeviceNumber* out);

// ---------------------------------------------------------------- interface enumeration

enum class InterfaceClass { Disk, Volume };

using InterfaceSet = std::intptr_t;
inline constexpr InterfaceSet InvalidInterfaceSet = -1;

struct InterfaceData {
    std::uint32_t size = sizeof(InterfaceData);  // must be preset by the caller
    InterfaceClass interfaceClass = InterfaceClass::Disk;
    std::uint32_t index = 0;
    std::uint32_t flags = 0;
};

// A snapshot of the present interfaces of one class.
InterfaceSet OpenInterfaceSet(InterfaceClass interfaceClass);
// Member index of the set; false with ErrorNoMoreItems past the end.
bool EnumInterface(InterfaceSet set, InterfaceClass interfaceClass, std::uint32_t index, InterfaceData* data);
// Copies the member's device path (with its terminating zero) into pathBuffer. With no
// buffer or too small a one: false with ErrorInsufficientBuffer and the size needed.
bool GetInterfaceDetail(InterfaceSet set, const InterfaceData* data, char* pathBuffer, std::uint32_t bufferSize,
                        std::uint32_t* requiredSize);
bool CloseInterfaceSet(InterfaceSet set);

// Why the last walk over the disks could not look everywhere: a source of disks refused the
// folder it looks in (platform/UserFolders.h). False, with *problem untouched, when
// every source looked.
bool DiskSourceRefusal(FolderProblem* problem);

// ---------------------------------------------------------------- events and time

inline constexpr std::uint32_t WaitInfinite = 0xFFFFFFFFu;
enum WaitResult : std::uint32_t { WaitSignalled = 0, WaitTimedOut = 0x102, WaitFailed = 0xFFFFFFFFu };

// A manual-reset event, initially not signalled.
Handle CreateEventHandle();
bool SignalEvent(Handle event);
bool ResetEventHandle(Handle event);
// Waits on the time seam. Work the machine has pending (ASPI commands in flight) moves on
// while the caller waits. An infinite wait on an event nothing can signal any more fails
// instead of hanging the stand-in.
std::uint32_t WaitForEvent(Handle event, std::uint32_t timeoutMs);

// Sleep of the calling thread through the time seam; pending machine work moves on first.
void Sleep(std::uint32_t ms);

// ---------------------------------------------------------------- ASPI library

using ModuleHandle = void*;
using ProcAddress = void (*)();

// The ASPI command library: the machine model's in-process table stands for the system's
// library file. Null when the machine has none installed.
ModuleHandle LoadModule(const char* name);
ProcAddress GetModuleProc(ModuleHandle module, const char* name);
bool FreeModule(ModuleHandle module);

inline constexpr char AspiModuleName[] = "WNASPI32.DLL";
inline constexpr char AspiSupportInfoName[] = "GetASPI32SupportInfo";
inline constexpr char AspiSendCommandName[] = "SendASPI32Command";

using AspiSupportInfoFn = std::uint32_t (*)();
using AspiSendCommandFn = std::uint32_t (*)(void* srb);

// Commands and statuses.
enum AspiCommand : std::uint8_t { AspiHostAdapterInquiry = 0, AspiGetDeviceType = 1, AspiExecScsi = 2, AspiAbort = 3 };
enum AspiStatus : std::uint8_t {
    AspiPending = 0,
    AspiComplete = 1,
    AspiAborted = 2,
    AspiError = 4,
    AspiInvalidCommand = 0x80,
    AspiInvalidAdapter = 0x81,
    AspiNoDevice = 0x82,
};
enum AspiFlags : std::uint8_t { AspiDirIn = 0x08, AspiDirOut = 0x10, AspiEventNotify = 0x40 };
enum AspiHostStatus : std::uint8_t { AspiHostOk = 0, AspiHostTimeout = 0x11, AspiHostDataOverrunUnderrun = 0x12 };

struct AspiSrbHeader {
    std::uint8_t command = 0;
    std::uint8_t status = AspiPending;
    std::uint8_t adapter = 0;
    std::uint8_t flags = 0;
};

struct AspiSrbHostAdapterInquiry {
    AspiSrbHeader header;
    std::uint8_t adapterCount = 0;
    std::uint8_t hostTargetId = 0;
    char managerId[16] = {};
    char adapterId[16] = {};
};

struct AspiSrbDeviceType {
    AspiSrbHeader header;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t deviceType = 0;
};

inline constexpr std::size_t AspiSenseAreaSize = 18;

struct AspiSrbExecScsi {
    AspiSrbHeader header;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint32_t bufferLength = 0;
    std::uint8_t senseLength = 0;
    std::uint8_t* buffer = nullptr;
    std::uint8_t cdbLength = 0;
    std::uint8_t hostStatus = 0;
    std::uint8_t targetStatus = 0;
    Handle postEvent = InvalidHandle;  // signalled on completion with AspiEventNotify
    std::uint8_t cdb[16] = {};
    std::uint8_t senseArea[AspiSenseAreaSize] = {};
};

struct AspiSrbAbort {
    AspiSrbHeader header;
    void* target = nullptr;  // the SRB in flight to abort
};

// ---------------------------------------------------------------- volumes

// "C:\" "D:\" ... each with its terminating zero, then one more zero. Returns the length
// written without the final zero, or the size needed when the buffer is too small; 0 on
// failure.
std::uint32_t GetLogicalDriveStrings(std::uint32_t bufferSize, char* buffer);

struct DiskGeometry {
    std::int64_t cylinders = 0;
    std::uint32_t mediaType = 0;  // 12: fixed media
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;
};

bool GetDriveGeometry(Handle volume, DiskGeometry* out);
// Locking is held by the handle; writes through a handle that does not hold the lock are
// refused. Closing the handle gives up its lock.
bool LockVolume(Handle volume);
bool DismountVolume(Handle volume);
bool UnlockVolume(Handle volume);
// Offsets and lengths in whole 512-byte sectors; a read at the end moves what is left.
bool ReadAt(Handle volume, void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done);
bool WriteAt(Handle volume, const void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done);

// Copies a host file onto a volume's file system: target "X:\name". Source paths may use
// '\' as separator. Refused while a handle holds the volume's lock.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);

}  // namespace platform
