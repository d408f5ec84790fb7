#pragma once
// Helpers for checking formatted images with the system's FAT tools (fsck.fat, mtools):
// running a tool with fully controlled arguments (fork/exec, no shell), cutting a sparse
// image at an offset, and a temporary folder that cleans up after itself.
#include <cstdint>
#include <string>
#include <vector>

namespace formatsinks {

struct ToolResult {
    int exitCode = -1;      // -1 when the tool could not be started or did not exit normally
    std::string output;     // standard output and standard error together
};

// Full path of a tool found in PATH, /usr/sbin or /sbin, or empty.
std::string findTool(const std::string& name);

// Runs argv[0] (a path, or a name looked up with findTool) with the given arguments and
// extra environment entries ("NAME=value"), standard input from /dev/null. No shell is
// involved, so no argument is ever interpreted.
ToolResult runTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Writes a fresh sparse file `to` of `length` bytes holding source bytes [offset, offset +
// length); only the data regions of the source are read and written.
void cutSparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to);

// Bytes the file really occupies on disk (st_blocks x 512) and its apparent size.
std::uint64_t allocatedBytes(const std::string& path);
std::uint64_t fileSize(const std::string& path);

// A fresh folder under TMPDIR (or /tmp), removed with its files on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace formatsinks
