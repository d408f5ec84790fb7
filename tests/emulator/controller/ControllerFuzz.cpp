// Arbitrary sectors into the controller: whatever the host writes, the controller must
// neither crash nor read out of bounds, and every read gives 512 bytes. The first input
// byte chooses whether to mend tag and checksum so that the deeper checks are reached,
// and whether to start from an authenticated session.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emulator/controller/Controller.h"
#include "emulator/controller/SectorCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    ++data;
    --size;
    emu::Controller controller;
    controller.setPassPhrase(flags & 4 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{'K', 'o', 'R', 'u', 'n'});
    std::uint8_t sector[512];
    for (std::size_t at = 0; at < size && at < 8 * 512; at += 512) {
        std::memset(sector, 0, sizeof sector);
        std::memcpy(sector, data + at, size - at < 512 ? size - at : 512);
        if (flags & 1) {
            std::memcpy(sector, emu::wire::kTag, sizeof emu::wire::kTag);
            const std::size_t total = (std::size_t{sector[8]} << 8 | sector[9]) % 513;
            sector[8] = static_cast<std::uint8_t>(total >> 8);
            sector[9] = static_cast<std::uint8_t>(total);
            sector[10] = sector[11] = 0;
            const std::uint16_t sum = emu::wire::checksum(sector, total);
            sector[10] = static_cast<std::uint8_t>(sum);
            sector[11] = static_cast<std::uint8_t>(sum >> 8);
        }
        controller.hostWrite(sector);
        controller.hostRead(sector);
    }
    return 0;
}
