#pragma once
// One SCSI command at a time to one disk, on the road the platform id chose: SCSI
// pass-through on a handle opened and closed around every command, or ASPI addressed by
// host adapter, target and LUN. The device classes add the commands the library needs:
// INQUIRY and READ CAPACITY, and the drive's vendor sector commands 0xD8 / 0xDA.
//
// The transport reports only whether a command was carried: on the pass-through road a
// command that ends with CHECK CONDITION still succeeds (status and sense in the reply),
// on the ASPI road it fails.
#include <cstdint>
#include <memory>

#include "drive/core/CountedRef.h"
#include "drive/transport/DeviceInfo.h"
#include "platform/System.h"

struct ScsiAddress {
    std::uint8_t road = 0;  // 0 pass-through, 1 ASPI
    platform::Handle handle = platform::InvalidHandle;
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
};

inline constexpr std::uint8_t ScsiRoadPassThrough = 0;
inline constexpr std::uint8_t ScsiRoadAspi = 1;

struct ScsiRequest {
    std::uint8_t cdb[12] = {};
    std::uint32_t cdbLength = 0;
    std::uint8_t direction = 0;  // 0 data in, anything else data out
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;    // bytes offered; after a pass-through command, bytes moved
    std::uint32_t timeout = 0;   // seconds; 0 means 5 on the pass-through road
};

struct ScsiReply {
    std::uint8_t status = 0;
    std::uint8_t sense[18] = {};
};

// Every command the library sends waits at most this long (pass-through road).
inline constexpr std::uint32_t ScsiCommandTimeoutSeconds = 2;
// How long the ASPI road waits for a command the adapter has not completed before it
// aborts it.
inline constexpr std::uint32_t AspiCompletionLimitMs = 30000;

bool SptiExecute(ScsiAddress& address, ScsiRequest& request, ScsiReply& reply);
bool AspiExecute(ScsiAddress& address, ScsiRequest& request, ScsiReply& reply);
// Sends one execution block and waits for its completion on an event; true when it
// completed with status 1.
bool AspiSendWait(platform::AspiSrbExecScsi& srb);

class ScsiDevice {
public:
    explicit ScsiDevice(CountedRef<DeviceInfo> info);
    virtual ~ScsiDevice();
    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;

    virtual bool open();
    virtual bool close();
    virtual bool execute(ScsiRequest& request, ScsiReply& reply);

    const ScsiRequest& request() const { return request_; }
    const ScsiReply& reply() const { return reply_; }

protected:
    std::unique_ptr<ScsiAddress> address_;
    CountedRef<DeviceInfo> info_;
    ScsiRequest request_;
    ScsiReply reply_;
};

class ScsiDisk : public ScsiDevice {
public:
    using ScsiDevice::ScsiDevice;
    ~ScsiDisk() override = default;

    void clearRequest();
    bool send();
    // Zeroes the caller's 255 bytes, then INQUIRY with allocation length 255.
    bool inquiry(std::uint8_t* buffer255);
    // Block count (last LBA + 1) and block length; both 0 on failure.
    bool readCapacity(std::uint32_t& blockCount, std::uint32_t& blockLength);
};

class VendorDisk : public ScsiDisk {
public:
    using ScsiDisk::ScsiDisk;
    ~VendorDisk() override = default;

    // Vendor read 0xD8 / write 0xDA of count sectors at lba; false without sending while
    // vendor I/O is not enabled or when count does not fit the command's 16 bits.
    bool readSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer, std::uint32_t length);
    bool writeSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer, std::uint32_t length);
    void setVendorIoEnabled(bool enabled) { vendorIoEnabled_ = enabled; }
    bool vendorIoEnabled() const { return vendorIoEnabled_; }

private:
    bool sendVendor(std::uint8_t opcode, std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer,
                    std::uint32_t length);
    bool vendorIoEnabled_ = false;
};

// The device a disk handle drives.
class CryptDisk : public VendorDisk {
public:
    using VendorDisk::VendorDisk;
    ~CryptDisk() override = default;
};
