// Formats sparse images of 2 TiB and 32 GiB with FormatVolume (through the sparse image
// sink) and with mkfs.fat -F 32, and prints wall times, bytes written and peak memory.
//
//   velt_format_bench [folder] [runs]
//
// The images go to a fresh folder under `folder` (default TMPDIR or /tmp) and are removed
// afterwards. Each tool runs `runs` times (default 3); the best and the median are shown.
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "drive/formatter/sinks/ImageTools.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Size {
    const char* name;
    std::uint64_t sectors;
};

long maxRssKiB(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

struct Run {
    std::uint32_t ms = 0;
    std::uint64_t requested = 0;  // bytes the formatter handed to write
    std::uint64_t allocated = 0;  // st_blocks x 512 of the image
};

// Our formatter: create the sparse image, format it, flush it to disk.
bool formatOurs(const std::string& image, std::uint64_t sectors, Run& run, std::uint64_t& layout) {
    const std::uint32_t start = platform::ClockMs();
    std::int16_t result;
    {
        formatsinks::SparseImageSink sink(image, sectors);
        const FormatOps ops = sink.ops();
        result = FormatVolume(&ops, 0, "VELT");
        run.requested = sink.bytesAccepted;
    }
    if (!syncFile(image)) return false;
    run.ms = platform::ClockMs() - start;
    run.allocated = formatsinks::allocatedBytes(image);
    if (result != 0) return false;

    std::uint8_t boot[512] = {};
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    const std::uint64_t fat = le32(boot + 36);
    const std::uint64_t clusterSectors = boot[13];
    layout = 16384 + 2 * fat * 512 + clusterSectors * 512;
    return true;
}

// mkfs.fat on a fresh sparse image of the same size, flushed the same way.
bool formatMkfs(const std::string& image, std::uint64_t sectors, Run& run) {
    const std::uint32_t start = platform::ClockMs();
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(sectors * 512)) == 0;
    ::close(fd);
    if (!sized) return false;
    const auto r = formatsinks::runTool({"mkfs.fat", "-F", "32", image});
    if (r.exitCode != 0) {
        std::fprintf(stderr, "mkfs.fat failed:\n%s\n", r.output.c_str());
        return false;
    }
    if (!syncFile(image)) return false;
    run.ms = platform::ClockMs() - start;
    run.allocated = formatsinks::allocatedBytes(image);
    return true;
}

std::uint32_t best(std::vector<Run> runs) {
    return std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; })->ms;
}

std::uint32_t median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    return runs[runs.size() / 2].ms;
}

}  // namespace

int main(int argc, char** argv) {
    const long baselineRss = maxRssKiB(RUSAGE_SELF);
    if (argc > 1) ::setenv("TMPDIR", argv[1], 1);
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (runs < 1 || runs > 50) runs = 3;
    if (formatsinks::findTool("mkfs.fat").empty()) {
        std::fprintf(stderr, "mkfs.fat not found (scripts/install-deps.sh installs dosfstools)\n");
        return 2;
    }

    const Size sizes[] = {{"2 TiB", 1ull << 32}, {"32 GiB", 1ull << 26}};
    formatsinks::TempDir dir;
    bool ok = true;
    for (const Size& size : sizes) {
        std::vector<Run> ours(static_cast<std::size_t>(runs));
        std::vector<Run> mkfs(static_cast<std::size_t>(runs));
        std::uint64_t layout = 0;
        for (int i = 0; i < runs; ++i) {
            ok = formatOurs(dir.file("ours.img"), size.sectors, ours[static_cast<std::size_t>(i)], layout) && ok;
            ok = formatMkfs(dir.file("mkfs.img"), size.sectors, mkfs[static_cast<std::size_t>(i)]) && ok;
        }
        if (!ok) {
            std::fprintf(stderr, "formatting %s failed\n", size.name);
            return 1;
        }
        const Run& o = ours.back();
        const Run& m = mkfs.back();
        std::printf("%s (%llu sectors), %d runs each\n", size.name, static_cast<unsigned long long>(size.sectors), runs);
        std::printf("  FormatVolume : best %5u ms, median %5u ms; bytes written %llu (layout %llu%s), on disk %llu\n",
                    best(ours), median(ours), static_cast<unsigned long long>(o.requested),
                    static_cast<unsigned long long>(layout), o.requested == layout ? ", exact" : ", MISMATCH",
                    static_cast<unsigned long long>(o.allocated));
        std::printf("  mkfs.fat -F 32: best %5u ms, median %5u ms; on disk %llu\n", best(mkfs), median(mkfs),
                    static_cast<unsigned long long>(m.allocated));
        std::printf("  time ratio (median) %.3f\n",
                    median(mkfs) == 0 ? 0.0 : static_cast<double>(median(ours)) / median(mkfs));
        if (o.requested != layout) ok = false;
    }
    // Only this process: a spawned child's figure also counts the parent's pages it shared
    // until exec, so it says nothing about mkfs.fat itself.
    std::printf("max RSS of this process: %ld KiB (at start %ld KiB)\n", maxRssKiB(RUSAGE_SELF), baselineRss);
    return ok ? 0 : 1;
}
