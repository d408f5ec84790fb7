#pragma once
// The records the disk discovery builds for each disk and that the SCSI transport reads:
// the device path family, the volumes of a disk, and the disk's identification.
#include <cstdint>
#include <string>
#include <vector>

#include "drive/core/CountedRef.h"

// A text that names a device the system can open.
class DevicePath {
public:
    explicit DevicePath(std::string path) : path_(std::move(path)) {}
    virtual ~DevicePath() = default;
    virtual const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A disk interface: its path and the interface id that names the disk across a release.
class InterfacePath : public DevicePath {
public:
    InterfacePath(std::string path, std::string id) : DevicePath(std::move(path)), id_(std::move(id)) {}
    const std::string& id() const { return id_; }

private:
    std::string id_;
};

// A disk on the ASPI road, addressed by host adapter, target and LUN.
class AspiPath : public InterfacePath {
public:
    AspiPath(std::string path, std::string id, std::uint8_t adapter, std::uint8_t target, std::uint8_t lun)
        : InterfacePath(std::move(path), std::move(id)), adapter_(adapter), target_(target), lun_(lun) {}
    std::uint8_t adapter() const { return adapter_; }
    std::uint8_t target() const { return target_; }
    std::uint8_t lun() const { return lun_; }

private:
    std::uint8_t adapter_;
    std::uint8_t target_;
    std::uint8_t lun_;
};

// One volume that lies on a disk.
struct VolumeInfo {
    CountedRef<DevicePath> path;
};

// One disk found by the discovery.
struct DeviceInfo {
    explicit DeviceInfo(CountedRef<DevicePath> record) : pathRecord(std::move(record)) {}

    std::string vendor;       // INQUIRY bytes 8-15 exactly; empty until INQUIRY succeeded
    std::string product;      // INQUIRY bytes 16-31 exactly
    std::string interfaceId;
    std::uint32_t blockCount = 0;
    std::uint32_t blockLength = 0;
    std::vector<CountedRef<VolumeInfo>> volumes;
    CountedRef<DevicePath> pathRecord;  // an InterfacePath or AspiPath
};
