/*
 * Carries single SCSI commands to a disk on one of two roads. The constructor picks the road from
 * the platform id. execute opens the device, sends the command through SptiExecute or AspiExecute,
 * and closes it again. ScsiDisk and VendorDisk build each command in the shared request_ and
 * reply_ members, clearing both first. After a command, request() and reply() show the last
 * command's values, including the length the pass-through road wrote back.
 */
#include "drive/transport/ScsiTransport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "drive/transport/LibraryStartup.h"
#include "drive/util/Bytes.h"

namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kVendorRead = 0xD8;
constexpr std::uint8_t kVendorWrite = 0xDA;
constexpr std::uint32_t kDefaultPassThroughTimeout = 5;
constexpr std::uint8_t kAspiSenseLength = 14;

// A CDB the request cannot hold is refused rather than read past its field.
bool cdbFits(const ScsiRequest& request) {
    return request.cdbLength > 0 && request.cdbLength <= sizeof request.cdb;
}

}  // namespace

// ---------------------------------------------------------------- roads

bool SptiExecute(ScsiAddress& address, ScsiRequest& request, ScsiReply& reply) {
    if (!cdbFits(request)) return false;
    // The block holds the pass-through request followed by its sense area, so the driver writes
    // sense data inside the block at the offset given below.
    auto block = std::unique_ptr<platform::PassThroughBlock>(new (std::nothrow) platform::PassThroughBlock{});
    if (!block) return false;
    platform::PassThroughRequest& spt = block->request;
    spt.length = sizeof(platform::PassThroughRequest);
    spt.pathId = 0;
    spt.targetId = 1;
    spt.lun = 0;
    spt.cdbLength = static_cast<std::uint8_t>(request.cdbLength);
    spt.senseInfoLength = platform::PassThroughSenseSize;
    spt.senseInfoOffset = offsetof(platform::PassThroughBlock, sense);
    std::memcpy(spt.cdb, request.cdb, request.cdbLength);
    // A zero length or a null buffer sends no data phase at all.
    if (request.length > 0 && request.buffer) {
        spt.dataTransferLength = request.length;
        spt.dataBuffer = request.buffer;
        spt.dataIn = request.direction == 0 ? platform::PassThroughIn : platform::PassThroughOut;
    } else {
        spt.dataTransferLength = 0;
        spt.dataBuffer = nullptr;
        spt.dataIn = platform::PassThroughUnspecified;
    }
    spt.timeOutValue = request.timeout ? request.timeout : kDefaultPassThroughTimeout;
    std::uint32_t returned = 0;
    if (!platform::ScsiPassThroughDirect(address.handle, block.get(), sizeof(platform::PassThroughRequest),
                                         sizeof(platform::PassThroughBlock), &returned))
        return false;
    // The bytes actually moved, never more than were offered.
    request.length = std::min(spt.dataTransferLength, request.length > 0 && request.buffer ? request.length : 0u);
    // A command that ends in CHECK CONDITION still reaches this point; the status and sense are
    // left for the caller.
    reply.status = spt.scsiStatus;
    std::memcpy(reply.sense, block->sense, sizeof reply.sense);
    return true;
}

bool AspiSendWait(platform::AspiSrbExecScsi& srb) {
    const platform::Handle event = platform::CreateEventHandle();
    if (event == platform::InvalidHandle) return false;
    // Asks the library to signal the event on completion instead of being polled.
    srb.header.flags |= platform::AspiEventNotify;
    srb.postEvent = event;
    // Cleared before sending so that a stale signal cannot end the wait early.
    platform::ResetEventHandle(event);
    const platform::AspiSendCommandFn send = LibraryStartup().aspi.sendCommand;
    if (send) {
        const std::uint32_t sent = send(&srb);
        // A block that completed at once is not pending, so nothing waits and its status is
        // already final.
        if (sent == platform::AspiPending && srb.header.status == platform::AspiPending) {
            if (platform::WaitForEvent(event, AspiCompletionLimitMs) != platform::WaitSignalled &&
                srb.header.status == platform::AspiPending) {
                // Never leave a block in flight that names our buffers.
                platform::AspiSrbAbort abort;
                abort.header.command = platform::AspiAbort;
                abort.header.adapter = srb.header.adapter;
                abort.target = &srb;
                send(&abort);
            }
        }
    }
    // Anything other than completion counts as failure, including an aborted block and one that
    // finished with an error.
    const bool ok = srb.header.status == platform::AspiComplete;
    // Reached on every path after the event was created.
    platform::CloseHandle(event);
    return ok;
}

bool AspiExecute(ScsiAddress& address, ScsiRequest& request, ScsiReply& reply) {
    if (!cdbFits(request)) return false;
    platform::AspiSrbExecScsi srb;
    srb.header.command = platform::AspiExecScsi;
    srb.header.adapter = address.adapter;
    srb.target = address.target;
    srb.lun = address.lun;
    srb.cdbLength = static_cast<std::uint8_t>(request.cdbLength);
    std::memcpy(srb.cdb, request.cdb, request.cdbLength);
    srb.senseLength = kAspiSenseLength;
    if (request.length > 0 && request.buffer) {
        srb.bufferLength = request.length;
        srb.buffer = request.buffer;
        // Without data, the direction flags are not set here.
        srb.header.flags = request.direction == 0 ? platform::AspiDirIn : platform::AspiDirOut;
    }
    if (!AspiSendWait(srb)) return false;
    // Only completed commands get here, so the status is reported as 0.
    reply.status = 0;
    // Copies 14 bytes; the rest of the reply's sense stays as it was, and clearRequest has already
    // zeroed it for ScsiDisk commands.
    std::memcpy(reply.sense, srb.senseArea, kAspiSenseLength);
    return true;
}

// ---------------------------------------------------------------- ScsiDevice

ScsiDevice::ScsiDevice(CountedRef<DeviceInfo> info) {
    address_.reset(new (std::nothrow) ScsiAddress{});
    // info_ also stays empty in this case, and open checks for both.
    if (!address_) return;  // no address, no device: every open fails
    info_ = std::move(info);
    if (LibraryStartup().platformId == platform::PlatformAspi) {
        address_->road = ScsiRoadAspi;
        // Without an AspiPath record the address stays 0/0/0, and open later fails on this road.
        const auto* aspi = info_ ? dynamic_cast<const AspiPath*>(info_->pathRecord.get()) : nullptr;
        if (aspi) {
            address_->adapter = aspi->adapter();
            address_->target = aspi->target();
            address_->lun = aspi->lun();
        }
    } else {
        // Every platform id other than ASPI uses pass-through here.
        address_->road = ScsiRoadPassThrough;
    }
}

ScsiDevice::~ScsiDevice() {
    if (address_ && address_->road == ScsiRoadPassThrough && address_->handle != platform::InvalidHandle)
        platform::CloseHandle(address_->handle);
}

bool ScsiDevice::open() {
    if (!address_ || !info_ || !info_->pathRecord) return false;
    switch (address_->road) {
    case ScsiRoadAspi:
        // The ASPI road needs no handle; opening only checks that the path record is an ASPI
        // address.
        return dynamic_cast<const AspiPath*>(info_->pathRecord.get()) != nullptr;
    case ScsiRoadPassThrough:
        // A handle left open from an earlier call is reused rather than opened twice.
        if (address_->handle != platform::InvalidHandle) return true;
        address_->handle = platform::OpenDevice(info_->pathRecord->path(), platform::AccessReadWrite);
        return address_->handle != platform::InvalidHandle;
    default:
        return false;
    }
}

bool ScsiDevice::close() {
    // Returns true when there is nothing to close, so execute does not fail on the ASPI road.
    if (!address_ || address_->road == ScsiRoadAspi || address_->handle == platform::InvalidHandle) return true;
    const bool ok = platform::CloseHandle(address_->handle);
    address_->handle = platform::InvalidHandle;
    return ok;
}

bool ScsiDevice::execute(ScsiRequest& request, ScsiReply& reply) {
    if (!open()) return false;
    bool ok = false;
    if (address_->road == ScsiRoadAspi) ok = AspiExecute(*address_, request, reply);
    else if (address_->road == ScsiRoadPassThrough) ok = SptiExecute(*address_, request, reply);
    // A failed close fails the command even though it was carried and the reply was filled.
    if (!close()) return false;
    return ok;
}

// ---------------------------------------------------------------- ScsiDisk

void ScsiDisk::clearRequest() {
    request_ = ScsiRequest{};
    reply_ = ScsiReply{};
}

bool ScsiDisk::send() { return execute(request_, reply_); }

bool ScsiDisk::inquiry(std::uint8_t* buffer255) {
    if (!buffer255) return false;
    std::memset(buffer255, 0, 255);
    clearRequest();
    request_.cdb[0] = kInquiry;
    // The allocation length goes in byte 4 of the 6-byte INQUIRY CDB.
    request_.cdb[4] = 255;
    request_.cdbLength = 6;
    request_.direction = 0;
    request_.buffer = buffer255;
    request_.length = 255;
    request_.timeout = ScsiCommandTimeoutSeconds;
    if (!send()) return false;
    // Bytes the disk did not send are not identification: clear whatever lies beyond.
    if (request_.length < 255) std::memset(buffer255 + request_.length, 0, 255 - request_.length);
    return true;
}

bool ScsiDisk::readCapacity(std::uint32_t& blockCount, std::uint32_t& blockLength) {
    std::uint8_t data[8] = {};
    clearRequest();
    request_.cdb[0] = kReadCapacity;
    request_.cdbLength = 10;
    request_.direction = 0;
    request_.buffer = data;
    request_.length = sizeof data;
    request_.timeout = ScsiCommandTimeoutSeconds;
    // A reply shorter than the two fields counts as no reply.
    if (!send() || request_.length < sizeof data) {
        blockCount = 0;
        blockLength = 0;
        return false;
    }
    // READ CAPACITY reports the last LBA; for example, bytes 00 00 0F FF give 4095, so the block
    // count is 4096.
    blockCount = bytes::loadBe32(data) + 1u;
    blockLength = bytes::loadBe32(data + 4);
    return true;
}

// ---------------------------------------------------------------- VendorDisk

bool VendorDisk::sendVendor(std::uint8_t opcode, std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer,
                            std::uint32_t length) {
    if (!vendorIoEnabled_ || count > 0xFFFF) return false;
    clearRequest();
    request_.cdb[0] = opcode;
    // The LBA fills CDB bytes 2 to 5 and the count fills bytes 7 and 8, both big-endian; for
    // example, lba 8 and count 2 give 00 00 00 08 and 00 02.
    bytes::storeBe32(request_.cdb + 2, lba);
    bytes::storeBe16(request_.cdb + 7, static_cast<std::uint16_t>(count));
    request_.cdbLength = 10;
    // Any opcode other than the vendor read is sent as data out.
    request_.direction = opcode == kVendorRead ? 0 : 1;
    request_.buffer = buffer;
    // The byte length is passed as given; nothing here checks it against the sector count.
    request_.length = length;
    request_.timeout = ScsiCommandTimeoutSeconds;
    return send();
}

bool VendorDisk::readSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer, std::uint32_t length) {
    return sendVendor(kVendorRead, lba, count, buffer, length);
}

bool VendorDisk::writeSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer, std::uint32_t length) {
    return sendVendor(kVendorWrite, lba, count, buffer, length);
}
