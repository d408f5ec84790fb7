/*
 * Test helpers: hex turns hex text, spaces allowed anywhere, into bytes, and toHex writes bytes
 * back as lowercase pairs joined by single spaces; sourceDir gives the source folder fixed at
 * build time, and includesOf lists a file's include targets.
 */
#include "support/TestSupport.h"

#include <cctype>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace testsupport {

std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // The first digit of a pair waits here until its second comes; -1 means none waits.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument("bad hex digit");
        if (high < 0) {
            high = v;
        } else {
            // For "4f": 4 * 16 + 15 = 79.
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A lone last digit throws rather than being dropped.
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        if (i) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::string sourceDir() { return VELT_SOURCE_DIR; }

std::vector<std::string> includesOf(const std::filesystem::path& file) {
    // Takes quoted and angled includes alike, with spaces allowed around '#', and captures only
    // the name.
    static const std::regex include(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<std::string> targets;
    // A file that cannot be opened gives an empty list, since the first getline already fails.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, include)) targets.push_back(m[1].str());
    }
    return targets;
}

}  // namespace testsupport
