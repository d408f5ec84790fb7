/*
 * Finds the drive's disks and builds records for them. EnumerateDeviceInfos lists candidate disks
 * by the platform's road, disk interfaces on the pass-through platform or host adapters on the
 * ASPI platform, and gives each one a DeviceInfo with its volumes. ScanDevices then fills vendor,
 * product and capacity by probing each disk, and FilterDevices keeps those whose fixed-width
 * inquiry texts match. CollectDriveDisks turns the matches into DiskDescriptors, and FindDiskPath
 * returns the path of the match with a given interface id. Allocation failures come out as false
 * or null, through nothrow allocation inside and by catching std::bad_alloc in the entry points.
 */
#include "drive/transport/Discovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "drive/transport/DiskHandle.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/transport/ScsiTransport.h"

namespace {

// Bounds on walks the system drives, so that a misbehaving enumeration cannot spin.
constexpr std::uint32_t kMaxInterfaces = 4096;
constexpr std::uint32_t kMaxInterfacePathBytes = 32768;
constexpr std::uint32_t kPollIntervalMs = 10;
// This is the number of whole 10 ms polls that fit in AspiCompletionLimitMs, rounded down.
constexpr std::uint32_t kMaxPolls = AspiCompletionLimitMs / kPollIntervalMs;

template <typename T, typename... Args>
CountedRef<T> make(Args&&... args) {
    // Gives a null CountedRef when allocation fails, so callers test the result instead of
    // catching.
    return CountedRef<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// Result buffer shared by every AspiInquiryText call: each call overwrites it, so a returned
// pointer reads the latest text only.
char aspiInquiryText[30];

}  // namespace

// ---------------------------------------------------------------- descriptors

DiskHandle* DiskDescriptor::createHandle() {
    auto* handle = new (std::nothrow) ScsiDiskHandle();
    if (!handle) return nullptr;
    // On a failed open the handle's reference is released, so the caller gets either an opened
    // handle or null.
    if (!handle->open(this)) {
        handle->release();
        return nullptr;
    }
    return handle;
}

bool ListDriveDisks(RefList* list) {
    if (!list) return false;
    bool ok = false;
    // bad_alloc from the scan's strings and vectors becomes failure, and on any failure the list
    // is emptied, including any entries it held before.
    try {
        ok = CollectDriveDisks(list);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) list->clear();
    return ok;
}

bool CollectDriveDisks(RefList* list) {
    if (!list) return false;
    DeviceInfoList scanned;
    if (!ScanDevices(scanned)) return false;
    for (const auto& info : FilterDevices(scanned, DriveVendor, DriveProduct)) {
        auto* descriptor = new (std::nothrow) DiskDescriptor();
        if (!descriptor) return false;
        descriptor->device = info;
        // A disk whose block length stayed 0 gets 512-byte sectors.
        descriptor->sectorSize = info->blockLength ? info->blockLength : 512;
        descriptor->present = 1;
        descriptor->name = DriveDisplayName;
        descriptor->interfaceId = info->interfaceId;
        list->append(descriptor);
        descriptor->release();
    }
    // Finding no matching disk is reported as failure, which ListDriveDisks turns into an empty
    // list.
    return list->count() > 0;
}

bool DriveScanRefusal(platform::FolderProblem* problem) {
    try {
        return platform::DiskSourceRefusal(problem);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

char* FindDiskPath(const char* interfaceId) {
    if (!interfaceId) return nullptr;
    try {
        DeviceInfoList scanned;
        if (!ScanDevices(scanned)) return nullptr;
        for (const auto& info : FilterDevices(scanned, DriveVendor, DriveProduct)) {
            // The first match on interface id wins; a record without a path is skipped.
            if (info->interfaceId != interfaceId || !info->pathRecord) continue;
            const std::string& path = info->pathRecord->path();
            // The copy is allocated with malloc, so the caller releases it with free.
            auto* copy = static_cast<char*>(std::malloc(path.size() + 1));
            if (!copy) return nullptr;
            std::memcpy(copy, path.c_str(), path.size() + 1);
            return copy;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// ---------------------------------------------------------------- scanning

bool ScanDevices(DeviceInfoList& list) {
    list.clear();
    // Returns the enumeration's result only. A disk whose inquiry fails stays listed with an empty
    // vendor and product, and FilterDevices drops it whenever a vendor or product is required.
    const bool ok = EnumerateDeviceInfos(list);
    for (const auto& info : list) {
        ScsiDisk disk(info);
        std::uint8_t inquiry[255];
        if (!disk.inquiry(inquiry)) continue;
        // The fixed-width fields are kept byte for byte, so FilterDevices compares all 8 and 16
        // bytes, trailing padding included.
        info->vendor.assign(reinterpret_cast<const char*>(inquiry + 8), 8);
        info->product.assign(reinterpret_cast<const char*>(inquiry + 16), 16);
        disk.readCapacity(info->blockCount, info->blockLength);
    }
    return ok;
}

DeviceInfoList FilterDevices(const DeviceInfoList& scanned, const std::string& vendor, const std::string& product) {
    DeviceInfoList passed;
    for (const auto& info : scanned) {
        // An empty vendor or product matches any disk.
        if (!vendor.empty() && info->vendor != vendor) continue;
        if (!product.empty() && info->product != product) continue;
        passed.push_back(info);
    }
    return passed;
}

bool EnumerateDeviceInfos(DeviceInfoList& list) {
    list.clear();
    DevicePathList paths;
    bool ok = true;
    switch (PlatformId()) {
    case platform::PlatformAspi:
        ok = EnumerateAspiDisks(paths);
        break;
    case platform::PlatformPassThrough:
        ok = EnumerateDiskInterfaces(paths);
        break;
    // Platforms without a disk road report success with an empty list.
    default:
        return true;
    }
    if (!ok) return false;
    for (const auto& path : paths) {
        auto info = make<DeviceInfo>(path);
        if (!info) return false;
        // AspiPath derives from InterfacePath, so ASPI disks also get their id here.
        if (const auto* record = dynamic_cast<const InterfacePath*>(path.get())) info->interfaceId = record->id();
        // A disk whose volumes cannot be listed is left out without failing the whole enumeration.
        if (ScanVolumes(*info)) list.push_back(info);
    }
    return true;
}

std::string InterfaceIdFromPath(const std::string& path) {
    // Takes the text from the fifth character up to the third '#'; e.g. "pre:AA#BB#CC#DD" gives
    // "AA#BB#CC". A path with fewer than three '#' is returned whole.
    const std::size_t first = path.find('#');
    const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
    const std::size_t third = second == std::string::npos ? second : path.find('#', second + 1);
    if (third != std::string::npos && third > 3) return path.substr(4, third - 4);
    return path;
}

std::string GetInterfacePath(platform::InterfaceSet set, platform::InterfaceClass interfaceClass, std::uint32_t index) {
    platform::InterfaceData data;
    data.size = sizeof data;
    if (!platform::EnumInterface(set, interfaceClass, index, &data)) return {};
    std::uint32_t required = 0;
    // The first detail query must fail with ErrorInsufficientBuffer and report a size of 1 to
    // 32768 bytes; the second query fills a buffer of that size. An empty result means no
    // interface at this index or any failure.
    if (platform::GetInterfaceDetail(set, &data, nullptr, 0, &required) ||
        platform::LastError() != platform::ErrorInsufficientBuffer || required == 0 ||
        required > kMaxInterfacePathBytes)
        return {};
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[required]);
    if (!buffer) return {};
    if (!platform::GetInterfaceDetail(set, &data, buffer.get(), required, nullptr)) return {};
    // The text is cut at its first zero byte within the buffer.
    return std::string(buffer.get(), strnlen(buffer.get(), required));
}

bool EnumerateDiskInterfaces(DevicePathList& list) {
    const platform::InterfaceSet set = platform::OpenInterfaceSet(platform::InterfaceClass::Disk);
    // No interface set counts as no disks, not as failure.
    if (set == platform::InvalidInterfaceSet) return true;
    for (std::uint32_t index = 0; index < kMaxInterfaces; ++index) {
        std::string path = GetInterfacePath(set, platform::InterfaceClass::Disk, index);
        // The first index that yields no path ends the walk.
        if (path.empty()) break;
        std::string id = InterfaceIdFromPath(path);
        auto record = CountedRef<DevicePath>(new (std::nothrow) InterfacePath(std::move(path), std::move(id)));
        if (!record) {
            platform::CloseInterfaceSet(set);
            return false;
        }
        list.push_back(record);
    }
    platform::CloseInterfaceSet(set);
    return true;
}

bool ScanVolumes(DeviceInfo& info) {
    info.volumes.clear();
    if (PlatformId() != platform::PlatformPassThrough) return true;
    DevicePathList volumes;
    if (!EnumerateDiskVolumes(info, volumes)) return false;
    for (const auto& path : volumes) {
        auto volume = make<VolumeInfo>();
        if (!volume) return false;
        volume->path = path;
        info.volumes.push_back(volume);
    }
    return true;
}

bool EnumerateDiskVolumes(const DeviceInfo& info, DevicePathList& volumes) {
    if (!info.pathRecord) return false;
    // The disk is opened only to read its storage device number, which every volume is then
    // matched against. A disk that cannot be opened or numbered fails here and is left out by
    // EnumerateDeviceInfos.
    const platform::Handle disk = platform::OpenDevice(info.pathRecord->path(), platform::AccessReadWrite);
    if (disk == platform::InvalidHandle) return false;
    platform::StorageDeviceNumber diskNumber;
    const bool numbered = platform::GetStorageDeviceNumber(disk, &diskNumber);
    platform::CloseHandle(disk);
    if (!numbered) return false;

    const platform::InterfaceSet set = platform::OpenInterfaceSet(platform::InterfaceClass::Volume);
    if (set == platform::InvalidInterfaceSet) return false;
    for (std::uint32_t index = 0; index < kMaxInterfaces; ++index) {
        std::string path = GetInterfacePath(set, platform::InterfaceClass::Volume, index);
        if (path.empty()) break;
        // A volume we cannot open (locked, in use) tells us nothing; it must not hide the
        // disk it lies on, nor any other disk.
        const platform::Handle volume = platform::OpenDevice(path, platform::AccessReadWrite);
        if (volume == platform::InvalidHandle) continue;
        platform::StorageDeviceNumber number;
        if (!platform::GetStorageDeviceNumber(volume, &number)) {
            // A volume whose number cannot be read gets DeviceTypeUnknown and 0xFFFFFFFF, which
            // match only a disk that reports those same values.
            number.deviceType = platform::DeviceTypeUnknown;
            number.deviceNumber = 0xFFFFFFFFu;
        }
        platform::CloseHandle(volume);
        if (number.deviceType == diskNumber.deviceType && number.deviceNumber == diskNumber.deviceNumber) {
            auto record = CountedRef<DevicePath>(new (std::nothrow) DevicePath(std::move(path)));
            if (!record) {
                platform::CloseInterfaceSet(set);
                return false;
            }
            volumes.push_back(record);
        }
    }
    platform::CloseInterfaceSet(set);
    return true;
}

// ---------------------------------------------------------------- ASPI road

bool AspiSendPolled(platform::AspiSrbHeader* srb) {
    const platform::AspiSendCommandFn send = LibraryStartup().aspi.sendCommand;
    // Only a command that answers AspiPending is followed, so one that completes at once returns
    // false. The status is then polled every kPollIntervalMs until it leaves pending; after
    // kMaxPolls polls an abort naming this srb is sent and the call fails. True does not mean
    // success, so callers check for AspiComplete.
    if (!send || !srb) return false;
    if (send(srb) != platform::AspiPending) return false;
    for (std::uint32_t polls = 0; srb->status == platform::AspiPending; ++polls) {
        if (polls >= kMaxPolls) {
            platform::AspiSrbAbort abort;
            abort.header.command = platform::AspiAbort;
            abort.header.adapter = srb->adapter;
            abort.target = srb;
            send(&abort);
            return false;
        }
        platform::Sleep(kPollIntervalMs);
    }
    return true;
}

const char* AspiInquiryText(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    std::memset(aspiInquiryText, 0, sizeof aspiInquiryText);
    std::uint8_t data[255] = {};
    platform::AspiSrbExecScsi srb;
    srb.header.command = platform::AspiExecScsi;
    srb.header.adapter = adapter;
    srb.header.flags = platform::AspiDirIn;
    srb.target = target;
    srb.lun = lun;
    srb.buffer = data;
    srb.bufferLength = sizeof data;
    srb.senseLength = 14;
    srb.cdbLength = 6;
    // A six-byte INQUIRY asking for up to 255 bytes, read into data with room for 14 sense bytes.
    srb.cdb[0] = 0x12;
    srb.cdb[4] = 255;
    if (AspiSendPolled(&srb.header) && srb.header.status == platform::AspiComplete) {
        // Copies the text from byte 8 for up to 28 characters or until the first zero byte. The
        // last two bytes of the buffer stay zero, so the result is always terminated, and it is
        // empty when the command fails.
        for (std::size_t i = 0; i < 28 && data[8 + i] != 0; ++i) aspiInquiryText[i] = static_cast<char>(data[8 + i]);
    }
    return aspiInquiryText;
}

bool EnumerateAspiDisks(DevicePathList& list) {
    const platform::AspiSendCommandFn send = LibraryStartup().aspi.sendCommand;
    // Having no send entry or a failed adapter inquiry counts as no disks.
    if (!send) return true;
    platform::AspiSrbHostAdapterInquiry inquiry;
    inquiry.header.command = platform::AspiHostAdapterInquiry;
    inquiry.header.adapter = 0;
    if (send(&inquiry) != platform::AspiComplete || inquiry.header.status != platform::AspiComplete) return true;
    const std::uint8_t adapters = inquiry.adapterCount;
    for (std::uint32_t adapter = 0; adapter < adapters; ++adapter) {
        platform::AspiSrbDeviceType type;
        type.header.command = platform::AspiGetDeviceType;
        type.header.adapter = static_cast<std::uint8_t>(adapter);
        // Only target 0, LUN 0 of each adapter is examined.
        type.target = 0;
        type.lun = 0;
        if (send(&type) != platform::AspiComplete) continue;
        // Only device types 0x00 and 0x0E are kept.
        if (type.deviceType != 0x00 && type.deviceType != 0x0E) continue;
        char path[32];
        // Adapter 1, for example, gives the path "SCSI 01-00-00"; the id adds "-" and the inquiry
        // text.
        std::snprintf(path, sizeof path, "SCSI %02X-%02X-%02X", adapter, 0u, 0u);
        const std::string text = AspiInquiryText(static_cast<std::uint8_t>(adapter), 0, 0);
        std::string id = std::string(path) + "-" + text;
        auto record = CountedRef<DevicePath>(
            new (std::nothrow) AspiPath(path, std::move(id), static_cast<std::uint8_t>(adapter), 0, 0));
        // A failed allocation drops only this adapter's disk.
        if (record) list.push_back(record);
    }
    return true;
}
