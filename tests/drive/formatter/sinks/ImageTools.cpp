/*
 * Helpers for checking images with outside tools. findTool turns a bare name into a runnable path,
 * and runTool uses it to start the program with posix_spawn, with standard input from /dev/null
 * and standard output and error sharing one pipe. runTool collects everything from that pipe, then
 * waits for the exit status. cutSparse copies one byte range of an image into a new file, reading
 * only the data regions that SEEK_DATA and SEEK_HOLE report, so holes stay holes. TempDir makes a
 * unique folder with mkdtemp and removes it with its contents on destruction.
 */
#include "ImageTools.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace formatsinks {

namespace {

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Closes its descriptor on every way out, throws included. Setting fd to -1 gives up ownership.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

std::string findTool(const std::string& name) {
    // A name holding a slash is taken as a path and never searched for.
    if (name.find('/') != std::string::npos) return isExecutable(name) ? name : std::string();
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        // Empty entries are skipped, not taken as the current folder: "/bin::/usr/bin" yields two
        // folders.
        while (start <= all.size()) {
            const std::size_t colon = all.find(':', start);
            const std::size_t end = colon == std::string::npos ? all.size() : colon;
            if (end > start) dirs.push_back(all.substr(start, end - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    dirs.push_back("/usr/sbin");
    dirs.push_back("/sbin");
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        if (isExecutable(candidate)) return candidate;
    }
    return std::string();
}

ToolResult runTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    ToolResult result;
    // An empty argv gives exitCode -1 and empty output.
    if (argv.empty()) return result;
    const std::string program = findTool(argv[0]);
    if (program.empty()) {
        result.output = "tool not found: " + argv[0];
        return result;
    }

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const std::string& e : extraEnv) envStrings.push_back(e);
    std::vector<char*> env;
    // These pointers point into envStrings, so that vector must not grow after this loop.
    for (std::string& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child. Only the dup2 copies on descriptors 1 and 2
    // survive the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd.fd);
    // The parent's write end was just closed, so read sees end of file once the child exits.
    // Without that close, the read loop would block forever. Clearing fd stops Fd from closing it
    // twice.
    writeEnd.fd = -1;
    if (spawnError != 0) {
        result.output = std::string("spawn: ") + std::strerror(spawnError);
        return result;
    }

    char buffer[4096];
    for (;;) {
        // Reads until end of file and retries on EINTR. A read error ends the loop and keeps the
        // partial output.
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A wait failure other than EINTR leaves exitCode at -1.
        if (errno != EINTR) return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void cutSparse(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw std::runtime_error("cannot open " + from);
    Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0) throw std::runtime_error("cannot create " + to);
    // Sizing the output first leaves every range that is never written as a hole. A length of 0
    // gives an empty file.
    if (::ftruncate(out.fd, static_cast<off_t>(length)) != 0) throw std::runtime_error("cannot size " + to);

    std::vector<char> buffer(1 << 20);
    const std::uint64_t end = offset + length;
    std::uint64_t pos = offset;
    // Each pass moves past one data region, so the walk ends after the last one.
    while (pos < end) {
        const off_t data = ::lseek(in.fd, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0 || static_cast<std::uint64_t>(data) >= end) break;  // only holes remain
        off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
        if (hole < 0) throw std::runtime_error("cannot find the holes of " + from);
        // For example, offset 4096 and length 8192 give end 12288. A data region [8192, 20000) is
        // cut to 12288 and lands at output bytes 4096 to 8192.
        const std::uint64_t regionEnd = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
        for (std::uint64_t at = static_cast<std::uint64_t>(data); at < regionEnd;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), regionEnd - at));
            const ssize_t got = ::pread(in.fd, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) throw std::runtime_error("cannot read " + from);
            std::size_t put = 0;
            while (put < static_cast<std::size_t>(got)) {
                // Loops over short writes. Each byte goes to its source offset minus the cut
                // offset.
                const ssize_t n = ::pwrite(out.fd, buffer.data() + put, static_cast<std::size_t>(got) - put,
                                           static_cast<off_t>(at - offset + put));
                if (n <= 0) throw std::runtime_error("cannot write " + to);
                put += static_cast<std::size_t>(n);
            }
            at += static_cast<std::uint64_t>(got);
        }
        pos = regionEnd;
    }
}

std::uint64_t allocatedBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // st_blocks counts 512-byte units whatever the filesystem block size. A failed stat reads as
    // 0, the same as an empty file.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, which is
    // why a writable char copy is made.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velt-format-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace formatsinks
