#pragma once
// The two operations through which a secure channel reaches the drive's controller:
// write one 512-byte sector to the mailbox, read the controller's answer back.
// DriveDevice implements them over the disk; tests plug the emulated controller in.
#include <cstddef>
#include <cstdint>

constexpr std::size_t kMailboxSectorSize = 512;

class Mailbox {
public:
    virtual ~Mailbox() = default;
    // True only when exactly one whole sector moved.
    virtual bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) = 0;
    virtual bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) = 0;
};
