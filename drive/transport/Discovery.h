#pragma once
// Finds the attached disks that identify themselves as the VELT drive. Every call walks
// all disks again (disk interfaces on the pass-through road, ASPI host adapters on the
// ASPI road), asks each for INQUIRY and READ CAPACITY, and keeps the disks whose vendor is
// "Vorda   " and whose product is "VELT crypt drive".
#include <cstdint>
#include <string>
#include <vector>

#include "drive/core/CountedRef.h"
#include "drive/core/RefCounted.h"
#include "drive/core/RefList.h"
#include "drive/transport/DeviceInfo.h"
#include "platform/System.h"

class DiskHandle;

inline constexpr char DriveVendor[] = "Vorda   ";           // 8 characters
inline constexpr char DriveProduct[] = "VELT crypt drive";   // 16 characters
inline constexpr char DriveDisplayName[] = "Vorda    VELT crypt drive";  // 25 characters

// One drive disk, handed out by ListDriveDisks.
class DiskDescriptor : public RefCounted {
public:
    DiskDescriptor() = default;
    // A ScsiDiskHandle opened on this descriptor, or null.
    virtual DiskHandle* createHandle();

    std::string name;
    std::uint32_t sectorSize = 512;
    std::uint32_t present = 1;
    std::string interfaceId;
    CountedRef<DeviceInfo> device;

protected:
    ~DiskDescriptor() override = default;
};

using DeviceInfoList = std::vector<CountedRef<DeviceInfo>>;
using DevicePathList = std::vector<CountedRef<DevicePath>>;

// Appends one DiskDescriptor per drive disk to list; false for a null list, and when the
// scan failed or the list is empty afterwards (the list is then cleared).
bool ListDriveDisks(RefList* list);
bool CollectDriveDisks(RefList* list);
// Why the last scan could not look for drives everywhere: the system refused a place where
// drives are found (the folder of the emulated drive programs, when it is not safe to use).
// False when the scan looked everywhere.
bool DriveScanRefusal(platform::FolderProblem* problem);
// Device path of the first drive disk with this interface id, from malloc (free() it), or
// null.
char* FindDiskPath(const char* interfaceId);

bool ScanDevices(DeviceInfoList& list);
DeviceInfoList FilterDevices(const DeviceInfoList& scanned, const std::string& vendor, const std::string& product);
bool EnumerateDeviceInfos(DeviceInfoList& list);
bool EnumerateDiskInterfaces(DevicePathList& list);
bool EnumerateAspiDisks(DevicePathList& list);
bool ScanVolumes(DeviceInfo& info);
bool EnumerateDiskVolumes(const DeviceInfo& info, DevicePathList& volumes);
std::string GetInterfacePath(platform::InterfaceSet set, platform::InterfaceClass interfaceClass, std::uint32_t index);
// The interface id of a disk interface path: from index 4 up to the third '#', or the
// whole path when it has no third '#' past index 3.
std::string InterfaceIdFromPath(const std::string& path);
// "vendor product revision" of the disk at that ASPI address (up to 28 characters), in a
// buffer the next call overwrites; empty when the inquiry failed.
const char* AspiInquiryText(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
// Sends an ASPI block and polls its status every 10 ms until it leaves pending; true when
// the library took the block (returned pending) and it completed in time.
bool AspiSendPolled(platform::AspiSrbHeader* srb);
