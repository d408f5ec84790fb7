#pragma once
// Byte-offset sector reader and writer over one drive disk: offsets and lengths in whole
// sectors of the disk, each call one vendor command (0xD8 read, 0xDA write).
#include <cstdint>

#include "drive/core/CountedRef.h"
#include "drive/core/RefCounted.h"
#include "drive/transport/DeviceInfo.h"
#include "drive/transport/ScsiTransport.h"

class DiskDescriptor;

class DiskHandle : public RefCounted {
public:
    // False when the handle has no descriptor or when length or offset is not a whole
    // number of the disk's sectors; otherwise one transfer. done: the bytes moved.
    bool readBytes(void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done);
    bool writeBytes(const void* buffer, std::uint32_t length, std::uint64_t offset, std::uint32_t* done);

    virtual bool open(DiskDescriptor* descriptor) = 0;
    virtual bool transfer(bool read, std::uint8_t* buffer, std::uint32_t length, std::uint64_t offset,
                          std::uint32_t* done) = 0;

    DiskDescriptor* descriptor() const { return descriptor_; }

protected:
    DiskHandle() = default;
    ~DiskHandle() override;

private:
    friend DiskHandle* openDiskHandle(DiskDescriptor* descriptor);
    DiskDescriptor* descriptor_ = nullptr;  // holds one reference
};

class ScsiDiskHandle : public DiskHandle {
public:
    ScsiDiskHandle() = default;
    bool open(DiskDescriptor* descriptor) override;
    bool transfer(bool read, std::uint8_t* buffer, std::uint32_t length, std::uint64_t offset,
                  std::uint32_t* done) override;

protected:
    ~ScsiDiskHandle() override = default;

private:
    // Declared so that the DeviceInfo reference goes first, then the device.
    CountedRef<CryptDisk> disk_;
    CountedRef<DeviceInfo> info_;
};

// A handle on the descriptor's disk with one reference for the caller (end it with
// release()), or null.
DiskHandle* openDiskHandle(DiskDescriptor* descriptor);
