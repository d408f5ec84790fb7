#pragma once
// The library's mailbox over any attached disk (an emulated drive program reached through
// its socket, say): one vendor command per sector at LBA 2, as the drive object sends them.
#include <cstdint>

#include "drive/channel/Mailbox.h"
#include "drive/util/Bytes.h"
#include "platform/AttachedDisk.h"

namespace testsupport {

class DiskMailbox final : public Mailbox {
public:
    explicit DiskMailbox(platform::AttachedDisk& disk) : disk_(disk) {}
    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        return move(0xDA, const_cast<std::uint8_t*>(sector));
    }
    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override { return move(0xD8, sector); }

private:
    bool move(std::uint8_t opcode, std::uint8_t* sector) {
        platform::ScsiExchange ex;
        ex.cdb[0] = opcode;
        bytes::storeBe32(ex.cdb + 2, 2);
        bytes::storeBe16(ex.cdb + 7, 1);
        ex.cdbLength = 10;
        ex.direction = opcode == 0xDA ? platform::DataDirection::Out : platform::DataDirection::In;
        ex.data = sector;
        ex.length = 512;
        return disk_.execute(ex) && ex.status == 0 && ex.transferred == 512;
    }
    platform::AttachedDisk& disk_;
};

}  // namespace testsupport
