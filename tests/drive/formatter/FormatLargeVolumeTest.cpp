// The largest volume READ CAPACITY(10) can describe (2^32 sectors, 2 TiB), formatted into a
// sparse image and checked by fsck.fat. Slow (fsck.fat walks 67 million clusters), so it
// runs only in the acceptance run.
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "drive/formatter/sinks/ImageTools.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& s, std::size_t at) {
    return std::uint32_t{s[at]} | (std::uint32_t{s[at + 1]} << 8) | (std::uint32_t{s[at + 2]} << 16) |
           (std::uint32_t{s[at + 3]} << 24);
}

TEST(FormatVolumeLarge, TwoTebibyteVolumePassesFsck) {
    platform::ScopedVirtualClock clock;
    formatsinks::TempDir dir;
    const std::string image = dir.file("large.img");
    constexpr std::uint64_t kSectors = 1ull << 32;
    constexpr std::uint32_t kT = 267349u * 16065u;  // 4294961685: the last whole cylinder
    constexpr std::uint32_t kF = 524160;
    {
        formatsinks::SparseImageSink sink(image, kSectors);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, 0, "VELT"), 0);
        EXPECT_EQ(sink.bytesAccepted, 16384u + 2ull * kF * 512 + 64 * 512);
        EXPECT_LE(sink.highestEnd, std::uint64_t{kT} * 512);
        // Only the sectors that hold something reach the file.
        EXPECT_EQ(sink.bytesStored(), 16384u + 3 * 512);
    }
    std::vector<std::uint8_t> boot(512);
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot.data()), 512);
    EXPECT_EQ(le32(boot, 32), kT);
    EXPECT_EQ(le32(boot, 36), kF);
    EXPECT_EQ(boot[13], 64);

    const auto fsck = formatsinks::runTool({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

}  // namespace
