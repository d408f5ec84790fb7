#pragma once
// A finger record in the sensor's layout, built by hand (not through the code under test),
// so that a fault in the application's own record code cannot hide behind its test.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Permission, finger, two zero bytes, the user id (little-endian), the 8-character date and
// the name, closed by a zero.
inline std::vector<std::uint8_t> recordBytes(std::uint8_t permission, std::uint8_t finger, std::uint32_t userId,
                                             const char* date, const std::string& name) {
    std::vector<std::uint8_t> out{permission, finger, 0, 0};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(userId >> (8 * i)));
    out.insert(out.end(), date, date + 8);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    return out;
}

}  // namespace testsupport
