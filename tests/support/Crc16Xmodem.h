#pragma once
// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection), written bit by bit for the
// tests' own frame builders, apart from the library's and the emulator's.
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::uint16_t crcXmodem(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0;
    for (std::uint8_t b : data) {
        crc ^= std::uint32_t{b} << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc &= 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

}  // namespace testsupport
