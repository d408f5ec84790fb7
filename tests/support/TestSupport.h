#pragma once
// Helpers shared by the test binaries.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// "00 01 f2" / "0001f2" -> bytes (spaces ignored).
std::vector<std::uint8_t> hex(const std::string& text);
// bytes -> "00 01 f2".
std::string toHex(const std::uint8_t* data, std::size_t size);
inline std::string toHex(const std::vector<std::uint8_t>& v) { return toHex(v.data(), v.size()); }

// Folder of the test sources and of the build (for scripts and fixtures).
std::string sourceDir();

// The "..." and <...> targets of a source file's #include lines.
std::vector<std::string> includesOf(const std::filesystem::path& file);

}  // namespace testsupport
