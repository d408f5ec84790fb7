// The sinks other tests rely on: the sparse image keeps zero runs as holes without ever
// leaving stale data behind, refuses writes past the volume, the full image writes every
// sector as the formatter lays it out, and the memory callbacks account for every block.
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "drive/formatter/sinks/ImageTools.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using formatsinks::SparseImageSink;

namespace {

std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> out(size);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    return out;
}

int write(const FormatOps& ops, const std::vector<std::uint8_t>& data, std::uint64_t offset) {
    return ops.write(ops.context, data.data(), static_cast<std::uint32_t>(data.size()),
                     static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(offset >> 32));
}

TEST(SparseImageSink, ZeroRunsStayHolesButOverwriteWrittenData) {
    formatsinks::TempDir dir;
    const std::string image = dir.file("sink.img");
    const std::vector<std::uint8_t> ones(4096, 0x5A);
    const std::vector<std::uint8_t> zero(4096, 0);
    {
        // A stale file of the same name is replaced by a fresh one.
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(ones.data()), 4096);
    }
    SparseImageSink sink(image, 1ull << 24);  // 8 GiB apparent size
    const FormatOps ops = sink.ops();
    EXPECT_EQ(readAt(image, 0, 4096), zero);

    struct Step {
        std::uint64_t offset;
        bool zeros;
        std::uint64_t storedAfter;   // bytes really written so far
    };
    const Step steps[] = {
        {1ull << 30, true, 0},            // zeros into a hole: skipped
        {8192, false, 4096},              // data
        {8192, true, 8192},               // zeros over that data: written
        {8192 + 2048, true, 12288},       // zeros overlapping it: written
        {16384, true, 12288},             // zeros next to it but not over it: skipped
    };
    for (const Step& s : steps) {
        EXPECT_EQ(write(ops, s.zeros ? zero : ones, s.offset), 4096);
        EXPECT_EQ(sink.bytesStored(), s.storedAfter) << s.offset;
    }
    EXPECT_EQ(readAt(image, 8192, 8192), std::vector<std::uint8_t>(8192, 0));
    EXPECT_EQ(sink.bytesAccepted, 5u * 4096);
    EXPECT_EQ(sink.zeroBytesSkipped(), 2u * 4096);

    // Past the end: refused, nothing written.
    EXPECT_EQ(write(ops, ones, (1ull << 24) * 512 - 2048), -1);
    EXPECT_EQ(write(ops, ones, 0xFFFFFFFFFFFFF000ull), -1);
    EXPECT_EQ(sink.outOfRangeWrites, 2u);
    sink.close();
    EXPECT_EQ(formatsinks::fileSize(image), (1ull << 24) * 512);
    EXPECT_LE(formatsinks::allocatedBytes(image), 64u * 1024);
}

// The sink the benchmark formats through writes the formatter's layout byte for byte, every
// zero sector included, and nothing past it.
TEST(FileImageSink, WritesTheRecordedLayoutEveryZeroIncluded) {
    struct Case {
        std::uint32_t cylinders;
        std::uint8_t writeMbr;
    };
    for (const Case c : {Case{17, 0}, Case{1045, 1}}) {
        SCOPED_TRACE(c.cylinders);
        platform::ScopedVirtualClock clock;
        const std::uint64_t sectors = std::uint64_t{c.cylinders} * 16065 + 3;
        formatsinks::RecordingSink recorded(sectors);
        const FormatOps recordedOps = recorded.ops();
        ASSERT_EQ(FormatVolume(&recordedOps, c.writeMbr, "VELT"), 0);
        std::vector<std::uint8_t> expected(recorded.highestEnd, 0xEE);
        for (const formatsinks::SinkEvent* w : recorded.writes())
            std::copy(w->bytes.begin(), w->bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(w->offset));

        formatsinks::TempDir dir;
        const std::string image = dir.file("full.img");
        {
            SparseImageSink fresh(image, sectors);  // a fresh sparse file of the volume's size
        }
        formatsinks::FileImageSink sink(image, sectors);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, c.writeMbr, "VELT"), 0);
        EXPECT_EQ(sink.seekCalls(), 0u);  // the layout is written front to back
        ASSERT_TRUE(sink.close());
        EXPECT_TRUE(sink.close());

        EXPECT_EQ(formatsinks::fileSize(image), sectors * 512);
        EXPECT_TRUE(readAt(image, 0, expected.size()) == expected);
        EXPECT_GE(formatsinks::allocatedBytes(image), expected.size());  // the zeros reached the disk
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const off_t after = static_cast<off_t>((expected.size() + 65535) / 65536 * 65536);
        EXPECT_LT(::lseek(fd, after, SEEK_DATA), 0);  // nothing past the layout
        ::close(fd);
    }
}

TEST(FileImageSink, SeeksOnlyWhereAWriteDoesNotFollowTheLastAndNeedsAnExistingFile) {
    formatsinks::TempDir dir;
    const std::string image = dir.file("seek.img");
    EXPECT_THROW(formatsinks::FileImageSink(image, 64), std::runtime_error);
    {
        SparseImageSink fresh(image, 64);
    }
    formatsinks::FileImageSink sink(image, 64);
    const FormatOps ops = sink.ops();
    const std::vector<std::uint8_t> a(1024, 0xA5);
    const std::vector<std::uint8_t> zero(512, 0);
    EXPECT_EQ(write(ops, a, 0), 1024);
    EXPECT_EQ(write(ops, zero, 1024), 512);
    EXPECT_EQ(sink.seekCalls(), 0u);
    EXPECT_EQ(write(ops, a, 4096), 1024);
    EXPECT_EQ(write(ops, zero, 512), 512);
    EXPECT_EQ(sink.seekCalls(), 2u);
    EXPECT_EQ(write(ops, a, 64 * 512 - 512), -1);  // past the end: refused, nothing written
    ASSERT_TRUE(sink.close());
    EXPECT_EQ(write(ops, a, 0), -1);                // closed
    std::vector<std::uint8_t> expected(6 * 1024, 0);
    std::fill_n(expected.begin(), 512, 0xA5);
    std::fill_n(expected.begin() + 4096, 1024, 0xA5);
    EXPECT_EQ(readAt(image, 0, expected.size()), expected);
    EXPECT_EQ(formatsinks::fileSize(image), 64u * 512);
}

TEST(VolumeSink, CapacityMemoryAndFailureKnobs) {
    formatsinks::RecordingSink sink(1ull << 32);
    const FormatOps ops = sink.ops();
    std::uint8_t capacity[16] = {};
    ASSERT_EQ(ops.readCapacity(ops.context, capacity), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(capacity, capacity + 8),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}));
    sink.capacityError = 7;
    EXPECT_EQ(ops.readCapacity(ops.context, capacity), 7);

    sink.failAllocAt = 2;
    void* a = ops.alloc(ops.context, 100, 0xAB);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(a)[99], 0xAB);
    EXPECT_EQ(ops.alloc(ops.context, 100, 0), nullptr);
    EXPECT_EQ(sink.outstandingBlocks(), 1u);
    ops.free(ops.context, a);
    ops.free(ops.context, a);  // twice: counted, not freed again
    EXPECT_EQ(sink.outstandingBlocks(), 0u);
    EXPECT_EQ(sink.badFrees, 1u);

    sink.failWrite = [](std::uint64_t offset, std::uint32_t) { return offset == 0 ? std::optional<int>(3) : std::nullopt; };
    const std::vector<std::uint8_t> data(512, 1);
    EXPECT_EQ(ops.write(ops.context, data.data(), 512, 0, 0), 3);
    EXPECT_EQ(ops.write(ops.context, data.data(), 512, 512, 1), 512);
    EXPECT_EQ(sink.writes().back()->offset, (1ull << 32) + 512);
    EXPECT_EQ(sink.highestEnd, (1ull << 32) + 1024);

    ops.log(ops.context, "Write error [ERR=%d, LBA=%lu]", -1, 42ul);
    EXPECT_EQ(sink.logs.back(), "Write error [ERR=-1, LBA=42]");
    EXPECT_EQ(sink.logFormats.back(), "Write error [ERR=%d, LBA=%lu]");
}

TEST(ImageTools, RunToolPassesArgumentsVerbatimWithoutAShell) {
    const auto r = formatsinks::runTool({"printf", "%s|", "a b", "$(false)", ";"}, {"VELT_X=1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "a b|$(false)|;|");
    const auto env = formatsinks::runTool({"printenv", "VELT_X"}, {"VELT_X=1"});
    EXPECT_EQ(env.output, "1\n");
    EXPECT_EQ(formatsinks::runTool({"velt-no-such-tool"}).exitCode, -1);
}

}  // namespace
