// Formatted sparse images checked by the system's FAT tools: fsck.fat must accept them,
// mtools must list the label and copy a file in and out, and fsck.fat must still accept
// them afterwards. The tools come with the project's dependencies; a missing tool fails.
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "drive/formatter/sinks/ImageTools.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

using formatsinks::runTool;
using formatsinks::SparseImageSink;
using formatsinks::TempDir;

namespace {

const std::vector<std::string> kMtoolsEnv{"MTOOLS_SKIP_CHECK=1"};

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> out(size);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    return out;
}

std::uint32_t le32(const std::vector<std::uint8_t>& s, std::size_t at) {
    return std::uint32_t{s[at]} | (std::uint32_t{s[at + 1]} << 8) | (std::uint32_t{s[at + 2]} << 16) |
           (std::uint32_t{s[at + 3]} << 24);
}

void expectFsckClean(const std::string& image, const char* when) {
    const auto r = runTool({"fsck.fat", "-n", image});
    EXPECT_EQ(r.exitCode, 0) << when << ":\n" << r.output;
}

// mdir shows the label; a file of a few clusters goes in and comes back unchanged.
void expectMtoolsRoundTrip(const TempDir& dir, const std::string& drive) {
    const auto listing = runTool({"mdir", "-i", drive, "::"}, kMtoolsEnv);
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_NE(listing.output.find("VELT"), std::string::npos) << listing.output;

    std::vector<char> payload(70000);
    std::mt19937 random(7);
    for (char& c : payload) c = static_cast<char>(random());
    const std::string in = dir.file("payload.bin");
    const std::string out = dir.file("back.bin");
    std::ofstream(in, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    const auto put = runTool({"mcopy", "-i", drive, in, "::/PAYLOAD.BIN"}, kMtoolsEnv);
    ASSERT_EQ(put.exitCode, 0) << put.output;
    const auto get = runTool({"mcopy", "-i", drive, "::/PAYLOAD.BIN", out}, kMtoolsEnv);
    ASSERT_EQ(get.exitCode, 0) << get.output;
    const auto back = readFile(out);
    EXPECT_EQ(back, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

struct ImageCase {
    std::uint32_t cylinders;
    std::uint32_t clusterSectors;
    std::uint32_t fatSectors;
};

// Sizes on both sides of every cluster-size step, and the first size where the usual FAT
// estimate falls one entry short.
const ImageCase kImageCases[] = {
    {17, 4, 532},     {522, 4, 16316},  {523, 8, 8190},   {1044, 8, 16347}, {1045, 16, 8190},
    {2088, 16, 16363}, {2089, 32, 8190}, {4177, 32, 16375}, {4178, 64, 8192}, {4541, 64, 8904},
};

// Runs one check per case on its own thread: the tools dominate the time and the images
// are independent.
template <typename Case, typename Check>
void checkInParallel(const std::vector<Case>& cases, Check check) {
    std::vector<std::thread> threads;
    for (const Case& c : cases) threads.emplace_back([&check, &c] { check(c); });
    for (std::thread& t : threads) t.join();
}

void checkPlainVolume(const ImageCase& c) {
    SCOPED_TRACE(c.cylinders);
    TempDir dir;
    const std::string image = dir.file("volume.img");
    const std::uint64_t spare = 5;
    const std::uint64_t fsSectors = std::uint64_t{c.cylinders} * 16065;
    {
        SparseImageSink sink(image, fsSectors + spare);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, 0, "VELT"), 0);
        EXPECT_EQ(sink.bytesAccepted, 16384u + 2ull * c.fatSectors * 512 + c.clusterSectors * 512ull);
        EXPECT_LE(sink.highestEnd, fsSectors * 512);
    }
    const auto boot = readAt(image, 0, 512);
    EXPECT_EQ(boot[13], c.clusterSectors);
    EXPECT_EQ(le32(boot, 36), c.fatSectors);
    EXPECT_EQ(readAt(image, fsSectors * 512, spare * 512), std::vector<std::uint8_t>(spare * 512, 0));

    expectFsckClean(image, "fresh");
    expectMtoolsRoundTrip(dir, image);
    expectFsckClean(image, "after mcopy");
}

// Behind a master boot record the file system starts at sector 63: mtools reaches it at
// that offset, and fsck.fat checks a sparse cut of the partition.
void checkPartitionedVolume(std::uint32_t cylinders) {
    SCOPED_TRACE(cylinders);
    TempDir dir;
    const std::string image = dir.file("disk.img");
    const std::uint64_t partitionSectors = std::uint64_t{cylinders} * 16065 - 63;
    {
        SparseImageSink sink(image, std::uint64_t{cylinders} * 16065 + 3);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, 1, "VELT"), 0);
    }
    const auto mbr = readAt(image, 0, 512);
    EXPECT_EQ(le32(mbr, 454), 63u);
    EXPECT_EQ(le32(mbr, 458), partitionSectors);

    const std::string partition = dir.file("partition.img");
    formatsinks::cutSparse(image, 63 * 512, partitionSectors * 512, partition);
    expectFsckClean(partition, "fresh");
    expectMtoolsRoundTrip(dir, image + "@@32256");
    formatsinks::cutSparse(image, 63 * 512, partitionSectors * 512, partition);
    expectFsckClean(partition, "after mcopy");
}

TEST(FormatVolumeImage, FatToolsAcceptEverySize) {
    ASSERT_FALSE(formatsinks::findTool("fsck.fat").empty()) << "fsck.fat missing: run scripts/install-deps.sh";
    ASSERT_FALSE(formatsinks::findTool("mdir").empty()) << "mtools missing: run scripts/install-deps.sh";
    platform::ScopedVirtualClock clock;
    checkInParallel(std::vector<ImageCase>(std::begin(kImageCases), std::end(kImageCases)), checkPlainVolume);
}

TEST(FormatVolumeImage, PartitionBehindMasterBootRecord) {
    platform::ScopedVirtualClock clock;
    // 4211 cylinders behind the record is the first partition whose FAT needs the extra sector.
    checkInParallel(std::vector<std::uint32_t>{17, 1045, 4211}, checkPartitionedVolume);
}

}  // namespace
