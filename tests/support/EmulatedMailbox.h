#pragma once
// A Mailbox over the emulated drive's controller, for tests that run the library's
// channel against it. One-shot fault switches make the next write or read fail as a
// failed disk transfer would; counters tell how many sectors moved.
#include <cstdint>

#include "drive/channel/Mailbox.h"
#include "emulator/controller/Controller.h"

namespace testsupport {

class EmulatedMailbox : public Mailbox {
public:
    explicit EmulatedMailbox(emu::Controller& controller) : controller_(controller) {}

    bool mailboxWrite(const std::uint8_t sector[kMailboxSectorSize]) override {
        ++writes;
        if (failNextWrite) {
            failNextWrite = false;
            return false;
        }
        controller_.hostWrite(sector);
        return true;
    }

    bool mailboxRead(std::uint8_t sector[kMailboxSectorSize]) override {
        ++reads;
        if (failNextRead) {
            failNextRead = false;
            return false;
        }
        controller_.hostRead(sector);
        return true;
    }

    emu::Controller& controller() { return controller_; }

    bool failNextWrite = false;  // the next write moves nothing and reports failure
    bool failNextRead = false;   // the next read moves nothing and reports failure
    int writes = 0;              // attempted, failed ones included
    int reads = 0;

private:
    emu::Controller& controller_;
};

}  // namespace testsupport
