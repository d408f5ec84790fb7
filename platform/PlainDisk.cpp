/*
 * Serves SCSI commands for a disk model held by the machine. execute reads the first CDB byte:
 * TEST UNIT READY, INQUIRY and READ CAPACITY are answered from Config, and the vendor opcodes 0xD8
 * (read) and 0xDA (write) use a sparse map of sectors when vendorSectors is set. Every other
 * opcode ends in CHECK CONDITION with ILLEGAL REQUEST sense. Each public member takes mutex_, so
 * presence changes, sector inspection and commands from other threads do not interleave. A false
 * result from execute means the command never reached the disk, either because the disk is absent
 * or because it is configured not to answer; true means it answered, possibly with CHECK
 * CONDITION.
 */
#include "platform/PlainDisk.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Big-endian, as SCSI fields are laid out: 0x00000800 is written as 00 00 08 00.
void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Fixed-format sense: response code at byte 0, sense key at byte 2, additional length 10 at byte 7
// (bytes 8 to 17 follow), and the caller's code at byte 12. Nothing moves on a refusal.
void illegalRequest(ScsiExchange& exchange, std::uint8_t asc) {
    exchange.status = 2;  // CHECK CONDITION
    std::memset(exchange.sense, 0, sizeof exchange.sense);
    exchange.sense[0] = 0x70;
    exchange.sense[2] = 0x05;  // ILLEGAL REQUEST
    exchange.sense[7] = 10;
    exchange.sense[12] = asc;
    exchange.transferred = 0;
}

void copyField(std::uint8_t* out, const std::string& text, std::size_t size) {
    // Zero-filled and then truncated: "ABC" in 8 bytes is ABC followed by five zero bytes, and a
    // 20-character product keeps only its first 16.
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size));
}

}  // namespace

PlainDisk::PlainDisk(Config config) : config_(std::move(config)) {}

void PlainDisk::setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}

std::vector<std::uint8_t> PlainDisk::sector(std::uint32_t lba) {
    std::lock_guard lock(mutex_);
    auto it = sectors_.find(lba);
    // Returns a copy, so the caller cannot change the stored sector. A sector never written reads
    // as blockLength zero bytes.
    return it == sectors_.end() ? std::vector<std::uint8_t>(config_.blockLength, 0) : it->second;
}

bool PlainDisk::present() {
    std::lock_guard lock(mutex_);
    return present_;
}

std::string PlainDisk::interfacePath() { return config_.interfacePath; }

std::optional<VolumeImage> PlainDisk::volume() {
    std::lock_guard lock(mutex_);
    // The volume is hidden while the disk is absent, even when Config has one.
    return present_ ? config_.volume : std::nullopt;
}

bool PlainDisk::execute(ScsiExchange& exchange) {
    std::lock_guard lock(mutex_);
    // Absent: the caller treats the command as never having reached the disk, and status and
    // transferred are left untouched.
    if (!present_) return false;
    exchange.status = 0;
    exchange.transferred = 0;
    // An empty CDB is given 0xFF, which falls to the default refusal.
    const std::uint8_t opcode = exchange.cdbLength ? exchange.cdb[0] : 0xFF;
    // The reply is copied only for an In exchange that has a buffer; otherwise the command still
    // succeeds with nothing transferred.
    const bool in = exchange.direction == DataDirection::In && exchange.data;
    switch (opcode) {
    case 0x00:  // TEST UNIT READY
        return true;
    case 0x12: {  // INQUIRY
        if (!config_.answersInquiry) return false;
        std::uint8_t reply[36] = {};
        reply[1] = 0x80;  // removable
        reply[2] = 0x05;
        reply[3] = 0x02;
        reply[4] = 31;
        copyField(reply + 8, config_.vendor, 8);
        copyField(reply + 16, config_.product, 16);
        copyField(reply + 32, config_.revision, 4);
        if (!in) return true;
        // Smallest of the buffer, the allocation length in CDB byte 4, and 36. With a 96-byte
        // buffer and cdb[4] = 36, 36 bytes move; with cdb[4] = 5, only 5 move.
        const std::uint32_t n = std::min<std::uint32_t>({exchange.length, exchange.cdb[4], sizeof reply});
        std::memcpy(exchange.data, reply, n);
        exchange.transferred = n;
        return true;
    }
    case 0x25: {  // READ CAPACITY (10)
        if (!config_.answersReadCapacity) return false;
        std::uint8_t reply[8];
        // READ CAPACITY reports the last block address, not the count: 2048 blocks give 2047. A
        // count of zero also reports 0, the same as one block.
        putBe32(reply, config_.blockCount ? config_.blockCount - 1 : 0);
        putBe32(reply + 4, config_.blockLength);
        if (!in) return true;
        const std::uint32_t n = std::min<std::uint32_t>(exchange.length, sizeof reply);
        std::memcpy(exchange.data, reply, n);
        exchange.transferred = n;
        return true;
    }
    case 0xD8:
    case 0xDA: {
        // The refusal still returns true, because the disk did answer, with CHECK CONDITION.
        if (!config_.vendorSectors || exchange.cdbLength < 10) {
            illegalRequest(exchange, 0x20);
            return true;
        }
        // Block address from CDB bytes 2 to 5 and block count from bytes 7 and 8, both big-endian:
        // 00 00 01 00 and 00 04 mean block 256, four blocks.
        const std::uint32_t lba = (std::uint32_t{exchange.cdb[2]} << 24) | (std::uint32_t{exchange.cdb[3]} << 16) |
                                  (std::uint32_t{exchange.cdb[4]} << 8) | exchange.cdb[5];
        const std::uint32_t count = (std::uint32_t{exchange.cdb[7]} << 8) | exchange.cdb[8];
        // A block length of zero falls back to 512, so the loop below always steps forward.
        const std::uint32_t bl = config_.blockLength ? config_.blockLength : 512;
        // Capped at the buffer. Four blocks of 512 with a 1000-byte buffer move 1000 bytes: block
        // lba in full and the first 488 bytes of lba+1.
        const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{count} * bl, exchange.length);
        // A read (0xD8) needs an In exchange and a write (0xDA) must not be In; a mismatch or a
        // missing buffer is refused before any sector is touched.
        if (!exchange.data || (opcode == 0xD8) != (exchange.direction == DataDirection::In)) {
            illegalRequest(exchange, 0x24);
            return true;
        }
        for (std::uint64_t done = 0; done < bytes; done += bl) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bl, bytes - done));
            const std::uint32_t at = lba + static_cast<std::uint32_t>(done / bl);
            if (opcode == 0xD8) {
                auto it = sectors_.find(at);
                if (it == sectors_.end()) std::memset(exchange.data + done, 0, n);
                else std::memcpy(exchange.data + done, it->second.data(), n);
            } else {
                // A short last chunk overwrites only its first n bytes; the rest of that sector
                // keeps its old contents, or zeros if it is new.
                auto& s = sectors_[at];
                s.resize(bl, 0);
                std::memcpy(s.data(), exchange.data + done, n);
            }
        }
        // Reports the capped byte count, not count times the block length.
        exchange.transferred = static_cast<std::uint32_t>(bytes);
        return true;
    }
    default:
        illegalRequest(exchange, 0x20);
        return true;
    }
}

}  // namespace platform
