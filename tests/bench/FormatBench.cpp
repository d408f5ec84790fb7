// FormatVolume against mkfs.fat on equal work: both write every sector of their layout
// into a fresh sparse image of 32 GiB and of 2 TiB with the same file calls (lseek, write,
// fsync), each as a process of its own, in pairs within one run. mkfs.fat gets the cluster
// size FormatVolume chooses. Prints the median wall times, their ratio and the peak memory
// of each process (from /usr/bin/time), and checks that the image FormatVolume wrote is
// its layout byte for byte. The figure of the sparse sink, which skips zero writes inside
// this process, is printed beside it for what it is.
//
//   velt_format_bench [--runs N] [--folder DIR]   the benchmark (default 7 pairs, TMPDIR or /tmp)
//   velt_format_bench --smoke                      one pair on a small image, for the test run
//   velt_format_bench --format-image IMAGE         one full format of an existing image file
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "drive/formatter/sinks/ImageTools.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kTimeTool = "/usr/bin/time";

struct Size {
    const char* name;
    std::uint64_t sectors;
};

// ---------------------------------------------------------------- the child

// Formats the existing image at path as FormatVolume formats a volume of the file's size,
// every sector written and flushed. Exit code 0 on success.
int formatImage(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        std::fprintf(stderr, "cannot stat %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    try {
        formatsinks::FileImageSink sink(path, static_cast<std::uint64_t>(st.st_size) / formatsinks::kSectorSize);
        sink.keepProgress = false;
        const FormatOps ops = sink.ops();
        const std::int16_t result = FormatVolume(&ops, 0, "VELT");
        const bool closed = sink.close();
        if (result != kFormatOk || !closed) {
            std::fprintf(stderr, "format failed: result %d%s\n", result, closed ? "" : ", flush failed");
            for (const std::string& text : sink.logs) std::fprintf(stderr, "  %s\n", text.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- the parent

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's own path");
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A fresh sparse file of `sectors` sectors, with nothing of an earlier one left on disk.
void freshImage(const std::string& path, std::uint64_t sectors) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const bool sized = ::ftruncate(fd, static_cast<off_t>(sectors * formatsinks::kSectorSize)) == 0;
    ::close(fd);
    if (!sized) throw std::runtime_error("cannot size " + path);
    ::sync();  // the disk settles before the clock starts
}

// Runs argv to its end with standard output discarded and standard error kept in
// errorFile; throws when it cannot start or fails.
void runChild(const std::vector<std::string>& argv, const std::string& errorFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawnError));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("lost the child process");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(errorFile);
        const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        throw std::runtime_error(argv[0] + " failed:\n" + errors);
    }
}

// Wall time from start to exit of the process itself, nothing between it and this one.
std::uint32_t timedRun(const std::vector<std::string>& argv, const std::string& errorFile) {
    const std::uint32_t start = platform::ClockMs();
    runChild(argv, errorFile);
    return platform::ClockMs() - start;
}

// Peak resident memory of the process, as /usr/bin/time sees it. A run of its own: the
// extra process in front would only blur the time.
long peakMemoryKiB(const std::vector<std::string>& argv, const std::string& memoryFile, const std::string& errorFile) {
    std::vector<std::string> full{kTimeTool, "-f", "%M", "-o", memoryFile};
    full.insert(full.end(), argv.begin(), argv.end());
    runChild(full, errorFile);
    // The last line holds the figure.
    std::ifstream in(memoryFile);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    const long kiB = std::atol(last.c_str());
    if (kiB <= 0) throw std::runtime_error("no peak memory figure from /usr/bin/time");
    return kiB;
}

// The layout FormatVolume writes on a volume of `sectors`: where every write goes, and the
// bytes of every write that is not a run of FAT zeros.
struct Layout {
    formatsinks::CountingSink sink;
    std::uint64_t end = 0;
    std::uint32_t clusterSectors = 0;
    explicit Layout(std::uint64_t sectors) : sink(sectors) {}
};

void recordLayout(Layout& layout) {
    platform::ScopedVirtualClock clock;  // nothing here waits, but nothing reads real time either
    layout.sink.keepProgress = false;
    layout.sink.keepBytes = [](std::uint64_t, std::uint32_t size) { return size <= 16384; };
    const FormatOps ops = layout.sink.ops();
    if (FormatVolume(&ops, 0, "VELT") != kFormatOk) throw std::runtime_error("the layout could not be recorded");
    layout.end = layout.sink.highestEnd;
    layout.clusterSectors = (*layout.sink.sectorAt(0))[13];
}

// The image FormatVolume wrote is its layout: every written span holds the recorded bytes
// (zeros where none were kept), nothing lies past the layout, and every sector of it
// really reached the disk, zeros included.
std::string checkImage(const std::string& path, const Layout& layout) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the image";
    std::vector<std::uint8_t> buffer;
    std::string problem;
    std::uint64_t next = 0;
    for (const auto& span : layout.sink.spans) {
        if (span.offset != next) {
            problem = "the writes do not tile the layout";
            break;
        }
        next = span.offset + span.size;
        buffer.resize(span.size);
        if (::pread(fd, buffer.data(), span.size, static_cast<off_t>(span.offset)) != static_cast<ssize_t>(span.size)) {
            problem = "short read";
            break;
        }
        for (std::uint32_t at = 0; at < span.size && problem.empty(); at += formatsinks::kSectorSize) {
            const auto expected = layout.sink.sectorAt((span.offset + at) / formatsinks::kSectorSize);
            const bool same = expected ? std::equal(expected->begin(), expected->end(), buffer.begin() + at)
                                       : formatsinks::allZero(buffer.data() + at, formatsinks::kSectorSize);
            if (!same) problem = "sector " + std::to_string((span.offset + at) / formatsinks::kSectorSize) + " differs";
        }
        if (!problem.empty()) break;
    }
    // The file system's block holding the layout's last byte may begin beyond it.
    struct stat st {};
    const std::uint64_t block = ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : 4096;
    const std::uint64_t after = (layout.end + block - 1) / block * block;
    if (problem.empty() && ::lseek(fd, static_cast<off_t>(after), SEEK_DATA) >= 0) problem = "data past the layout";
    ::close(fd);
    if (problem.empty() && formatsinks::allocatedBytes(path) < layout.end) problem = "zero sectors were not written";
    return problem;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::uint32_t sparseSinkMs(const std::string& image, std::uint64_t sectors) {
    const std::uint32_t start = platform::ClockMs();
    {
        formatsinks::SparseImageSink sink(image, sectors);
        sink.keepProgress = false;
        const FormatOps ops = sink.ops();
        if (FormatVolume(&ops, 0, "VELT") != kFormatOk) throw std::runtime_error("sparse format failed");
    }
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return platform::ClockMs() - start;
}

bool benchSize(const Size& size, int runs, int memoryRuns, const formatsinks::TempDir& dir, const std::string& self) {
    Layout layout(size.sectors);
    recordLayout(layout);
    const std::string s = std::to_string(layout.clusterSectors);
    const std::string ours = dir.file("ours.img");
    const std::string theirs = dir.file("mkfs.img");
    const std::string memory = dir.file("memory.txt");
    const std::string errors = dir.file("errors.txt");

    const std::vector<std::string> oursCommand{self, "--format-image", ours};
    const std::vector<std::string> mkfsCommand{formatsinks::findTool("mkfs.fat"), "-F", "32", "-s", s, theirs};
    std::vector<std::uint32_t> oursMs;
    std::vector<std::uint32_t> mkfsMs;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other's flush.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (i % 2 == 0)) {
                freshImage(ours, size.sectors);
                oursMs.push_back(timedRun(oursCommand, errors));
            } else {
                freshImage(theirs, size.sectors);
                mkfsMs.push_back(timedRun(mkfsCommand, errors));
            }
        }
    }
    std::vector<long> oursKiB;
    std::vector<long> mkfsKiB;
    for (int i = 0; i < memoryRuns; ++i) {
        freshImage(theirs, size.sectors);
        mkfsKiB.push_back(peakMemoryKiB(mkfsCommand, memory, errors));
        freshImage(ours, size.sectors);
        oursKiB.push_back(peakMemoryKiB(oursCommand, memory, errors));
    }
    const std::string problem = checkImage(ours, layout);
    const std::uint64_t oursOnDisk = formatsinks::allocatedBytes(ours);
    const std::uint64_t mkfsOnDisk = formatsinks::allocatedBytes(theirs);
    ::unlink(theirs.c_str());
    ::unlink(ours.c_str());
    const std::uint32_t sparse = sparseSinkMs(ours, size.sectors);
    ::unlink(ours.c_str());

    const std::uint32_t oursTime = median(oursMs);
    const std::uint32_t mkfsTime = median(mkfsMs);
    const long oursPeak = median(oursKiB);
    const long mkfsPeak = median(mkfsKiB);
    const double ratio = mkfsTime == 0 ? 0.0 : static_cast<double>(oursTime) / mkfsTime;
    // Each pair ran close together in time, so its own ratio sees the same load on both.
    std::vector<double> pairRatios;
    for (std::size_t i = 0; i < oursMs.size(); ++i)
        pairRatios.push_back(mkfsMs[i] == 0 ? 0.0 : static_cast<double>(oursMs[i]) / mkfsMs[i]);
    std::printf("%s (%llu sectors), %u KiB clusters, pairs: %d\n", size.name,
                static_cast<unsigned long long>(size.sectors), layout.clusterSectors / 2, runs);
    std::printf("  every sector written with lseek/write, then fsync, as a process of its own:\n");
    std::printf("    FormatVolume            median %6u ms (%u to %u), peak memory %5ld KiB, on disk %llu bytes\n",
                oursTime, *std::min_element(oursMs.begin(), oursMs.end()), *std::max_element(oursMs.begin(), oursMs.end()),
                oursPeak, static_cast<unsigned long long>(oursOnDisk));
    std::printf("    mkfs.fat -F 32 -s %-5s median %6u ms (%u to %u), peak memory %5ld KiB, on disk %llu bytes\n",
                s.c_str(), mkfsTime, *std::min_element(mkfsMs.begin(), mkfsMs.end()),
                *std::max_element(mkfsMs.begin(), mkfsMs.end()), mkfsPeak, static_cast<unsigned long long>(mkfsOnDisk));
    std::printf("    time ratio %.3f (of the medians; median of the pairs' ratios %.3f); peak memory %+ld KiB against mkfs.fat\n",
                ratio, median(pairRatios), oursPeak - mkfsPeak);
    std::printf("    image: %llu bytes of layout, %s\n", static_cast<unsigned long long>(layout.end),
                problem.empty() ? "equal to the formatter's layout" : ("WRONG: " + problem).c_str());
    std::printf("  sparse sink (zero runs skipped, inside this process; not equal work): %u ms\n", sparse);
    return problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--format-image") == 0) return formatImage(argv[2]);

    int runs = 7;
    bool smoke = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--folder DIR] | --smoke | --format-image IMAGE\n", argv[0]);
            return 2;
        }
    }
    if (runs < 1 || runs > 99) {
        std::fprintf(stderr, "runs: 1 to 99\n");
        return 2;
    }
    if (formatsinks::findTool("mkfs.fat").empty() || ::access(kTimeTool, X_OK) != 0) {
        std::fprintf(stderr, "mkfs.fat or /usr/bin/time missing: run scripts/install-deps.sh\n");
        return 2;
    }
    if (!folder.empty()) ::setenv("TMPDIR", folder.c_str(), 1);

    const std::vector<Size> sizes = smoke ? std::vector<Size>{{"256 MiB", 1ull << 19}}
                                          : std::vector<Size>{{"32 GiB", 1ull << 26}, {"2 TiB", 1ull << 32}};
    if (smoke) runs = 1;
    try {
        const std::string self = selfPath();
        formatsinks::TempDir dir;
        bool ok = true;
        for (const Size& size : sizes) ok = benchSize(size, runs, smoke ? 1 : 3, dir, self) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
