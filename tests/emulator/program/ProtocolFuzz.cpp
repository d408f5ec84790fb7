// Everything the emulated drive and its program take from a peer, fed arbitrary bytes:
// the socket protocol's framing and decoders (both sides), the control commands, the
// SCSI face as the server carries a request out (its own code, not a copy) and the
// saved-state loader. Nothing may crash, hang or read out of bounds, and the server's
// replies must be ones its client takes. The seeds are one request of each kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/program/ControlCommands.h"
#include "emulator/program/DriveServer.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Clock.h"
#include "platform/remote/EmulatorProtocol.h"

namespace remote = platform::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static platform::VirtualClock clock;
    platform::setTimeSource(&clock);
    const std::uint8_t selector = data[0] % 4;
    const std::vector<std::uint8_t> rest(data + 1, data + size);

    switch (selector) {
        case 0: {
            // A server's receive buffer: take frames until it needs more or refuses.
            std::vector<std::uint8_t> buffer = rest;
            std::vector<std::uint8_t> body;
            for (int i = 0; i < 64 && remote::takeFrame(buffer, body) == remote::FrameResult::Frame; ++i) {
                (void)remote::decodeScsiRequest(body);
                (void)remote::decodeControlRequest(body);
                (void)remote::decodeDescribeReply(body);
                (void)remote::decodeControlReply(body);
                for (auto d : {platform::DataDirection::None, platform::DataDirection::In, platform::DataDirection::Out})
                    (void)remote::decodeScsiReply(body, d, 512);
            }
            break;
        }
        case 1: {
            // One SCSI request as the program carries it out, through the server's own
            // code; whatever it answers, its client must take.
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            std::vector<std::uint8_t> body = rest;
            body.insert(body.begin(), remote::kScsi);
            auto q = remote::decodeScsiRequest(body);
            if (!q) break;
            const auto direction = q->direction;
            const std::uint32_t offered = q->length;
            const remote::ScsiReply reply = emu::executeScsiRequest(drive, std::move(*q));
            if (reply.transferred > offered) __builtin_trap();
            const auto taken = remote::decodeScsiReply(remote::encodeScsiReply(reply), direction, offered);
            if (!taken || taken->carried != reply.carried || taken->transferred != reply.transferred ||
                taken->dataIn != reply.dataIn)
                __builtin_trap();
            break;
        }
        case 2: {
            // Control words.
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            std::vector<std::uint8_t> body = rest;
            body.insert(body.begin(), remote::kControl);
            auto words = remote::decodeControlRequest(body);
            if (!words) break;
            emu::ProgramControl control;
            control.drive = &drive;
            (void)emu::runControl(control, *words);
            (void)emu::describeDrive(drive, "fuzz");
            break;
        }
        case 3: {
            emu::EmulatedDrive drive;
            drive.trace().setEnabled(false);
            (void)drive.loadState(rest);
            (void)emu::decodeFingerRecord(rest);
            break;
        }
    }
    platform::setTimeSource(nullptr);
    return 0;
}
