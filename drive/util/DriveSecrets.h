#pragma once
// The fixed secrets that the host and the drive's controller hold alike. They live here
// and nowhere else, so that they can be replaced in one place; they are never logged.
#include <cstdint>

namespace secrets {

// Key under which a pass phrase is turned into the base cipher key (K1).
inline constexpr std::uint8_t kCipherDerivationKey[16] = {
    0xf9, 0x92, 0xdf, 0x01, 0x86, 0xa0, 0xa3, 0x74, 0x2f, 0x25, 0xb4, 0xc6, 0x46, 0x35, 0x56, 0xe6,
};

// Key under which a pass phrase is turned into the base MAC key (K2).
inline constexpr std::uint8_t kMacDerivationKey[16] = {
    0x07, 0x55, 0xe8, 0x5a, 0xef, 0xff, 0xa7, 0x7b, 0x49, 0xb6, 0x1d, 0x56, 0xd3, 0xcb, 0x73, 0xd5,
};

// The pass phrase a drive holds when it leaves the factory, and again after a reset.
inline constexpr char kFactoryPassPhrase[] = "KoRun";

}  // namespace secrets
