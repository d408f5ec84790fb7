// FormatVolume against in-memory sinks: the exact write trace of one volume size, the
// master boot record, labels, every failure road, and random capacities.
#include "drive/formatter/FormatVolume.h"
#include "drive/formatter/sinks/FormatSinks.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using formatsinks::RecordingSink;
using formatsinks::SinkEvent;
using testsupport::hex;

namespace {

constexpr std::uint64_t kCylinder = 16065;

std::uint32_t le32(const std::vector<std::uint8_t>& s, std::size_t at) {
    return std::uint32_t{s[at]} | (std::uint32_t{s[at + 1]} << 8) | (std::uint32_t{s[at + 2]} << 16) |
           (std::uint32_t{s[at + 3]} << 24);
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& s, std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(at),
                                     s.begin() + static_cast<std::ptrdiff_t>(at + n));
}

std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

std::string text(const std::vector<std::uint8_t>& s, std::size_t at, std::size_t n) {
    return std::string(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n));
}

struct WriteSpan {
    std::uint64_t sector;
    std::uint32_t count;
    bool operator==(const WriteSpan&) const = default;
};

std::vector<WriteSpan> writeSpans(const RecordingSink& sink) {
    std::vector<WriteSpan> spans;
    for (const SinkEvent* w : sink.writes()) spans.push_back({w->offset / 512, w->size / 512});
    return spans;
}

// FAT zero writes for a copy of f sectors starting at sector `start`: from the sector after
// the FAT start sector, each write runs to the next 64-sector boundary of the volume.
std::vector<WriteSpan> fatZeroWrites(std::uint64_t start, std::uint32_t f) {
    std::vector<WriteSpan> spans;
    for (std::uint64_t next = start + 1; next < start + f;) {
        const std::uint64_t end = std::min<std::uint64_t>(start + f, (next / 64 + 1) * 64);
        spans.push_back({next, static_cast<std::uint32_t>(end - next)});
        next = end;
    }
    return spans;
}

// A volume of 1045 whole cylinders and three spare sectors: 8 KiB clusters, two FAT copies
// of 8190 sectors (8189 zero sectors each: FAT 1 in writes of 31, 127 x 64 and 30 sectors,
// FAT 2 from sector 8223 in writes of 33, 127 x 64 and 28), a root cluster of 16 sectors.
TEST(FormatVolumeTrace, ExactWritesProgressAndSectors) {
    platform::ScopedVirtualClock clock;
    constexpr std::uint64_t kT = 1045 * kCylinder;   // 16787925
    constexpr std::uint32_t kF = 8190;
    constexpr std::uint32_t kS = 16;
    RecordingSink sink(kT + 3);
    const FormatOps ops = sink.ops();
    ASSERT_EQ(FormatVolume(&ops, 0, "VELT"), 0);
    EXPECT_TRUE(sink.logs.empty());

    // Writes, in order.
    std::vector<WriteSpan> expected{{0, 32}};
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        const std::uint64_t start = 32 + copy * kF;
        expected.push_back({start, 1});
        for (const WriteSpan& w : fatZeroWrites(start, kF)) expected.push_back(w);
    }
    expected.push_back({32 + 2 * kF, 1});
    expected.push_back({32 + 2 * kF + 1, 8});
    expected.push_back({32 + 2 * kF + 9, 7});
    EXPECT_EQ(writeSpans(sink), expected);
    EXPECT_EQ(expected.size(), 1u + 2 * (1 + 129) + 3);
    EXPECT_EQ(expected[2], (WriteSpan{33, 31}));
    EXPECT_EQ(expected[130], (WriteSpan{8192, 30}));
    EXPECT_EQ(expected[132], (WriteSpan{8223, 33}));
    EXPECT_EQ(expected[133], (WriteSpan{8256, 64}));
    EXPECT_EQ(sink.bytesAccepted, 16384u + 2ull * kF * 512 + kS * 512);
    EXPECT_EQ(sink.highestEnd, (32 + 2 * kF + kS) * 512ull);
    EXPECT_EQ(sink.readCalls, 0u);

    // Progress: 0.0 and 1.0 around each step, and one report after every FAT zero write
    // giving the part of the copy written before it.
    std::vector<std::pair<int, float>> progress{{2, 0.0f}, {2, 1.0f}};
    for (int step = 3; step <= 4; ++step) {
        const std::uint64_t start = 32 + static_cast<std::uint64_t>(step - 3) * kF;
        progress.emplace_back(step, 0.0f);
        for (const WriteSpan& w : fatZeroWrites(start, kF))
            progress.emplace_back(step, static_cast<float>(w.sector - start) / kF);
        progress.emplace_back(step, 1.0f);
    }
    progress.emplace_back(5, 0.0f);
    progress.emplace_back(5, 1.0f);
    ASSERT_EQ(sink.progress.size(), progress.size());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(sink.progress[i].first, progress[i].first) << i;
        EXPECT_NEAR(sink.progress[i].second, progress[i].second, 1e-6) << i;
    }
    // The first report inside a copy is 1 / F, the last 1 - (last chunk) / F.
    EXPECT_NEAR(sink.progress[3].second, 1.0 / kF, 1e-6);
    EXPECT_NEAR(sink.progress[2 + 129].second, 1.0 - 30.0 / kF, 1e-6);

    // Memory: one zero-filled block per step, each given back, and a FAT progress report
    // right after each FAT zero write.
    std::vector<std::uint32_t> allocSizes;
    for (std::size_t i = 0; i < sink.events.size(); ++i) {
        const SinkEvent& e = sink.events[i];
        if (e.kind == SinkEvent::Kind::Alloc) {
            allocSizes.push_back(e.size);
            EXPECT_EQ(e.fill, 0);
        }
        const bool fatZeros = e.kind == SinkEvent::Kind::Write && e.offset > 32 * 512 &&
                              e.offset < (32 + 2 * kF) * 512ull && e.offset != (32 + kF) * 512ull;
        if (fatZeros) {
            ASSERT_LT(i + 1, sink.events.size());
            EXPECT_EQ(sink.events[i + 1].kind, SinkEvent::Kind::Progress);
            EXPECT_EQ(e.bytes, zeros(e.size));
        }
    }
    EXPECT_EQ(allocSizes, (std::vector<std::uint32_t>{16384, 32768, 32768, 4096}));
    EXPECT_EQ(sink.allocs, sink.frees);
    EXPECT_EQ(sink.outstandingBlocks(), 0u);
    EXPECT_EQ(sink.badFrees, 0u);

    // Boot sector, byte for byte up to the boot code, and its backup at sector 6.
    const auto boot = sink.sectorAt(0);
    ASSERT_TRUE(boot);
    EXPECT_EQ(slice(*boot, 0, 90), hex("eb 58 90 4d 53 44 4f 53 35 2e 30 00 02 10 20 00"
                                       "02 00 00 00 00 f8 00 00 3f 00 ff 00 00 00 00 00"
                                       "d5 29 00 01 fe 1f 00 00 00 00 00 00 02 00 00 00"
                                       "01 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                       "80 00 29 a9 5b 53 68 56 45 4c 54 20 20 20 20 20"
                                       "20 20 46 41 54 33 32 20 20 20"));
    EXPECT_EQ(slice(*boot, 510, 2), hex("55 aa"));
    EXPECT_NE(text(*boot, 90, 420).find("not a system disk"), std::string::npos);
    EXPECT_EQ(sink.sectorAt(6), boot);

    // FSInfo: every data cluster free but the root's; the backup carries no count.
    const auto fsInfo = sink.sectorAt(1);
    ASSERT_TRUE(fsInfo);
    std::vector<std::uint8_t> expectedInfo = zeros(512);
    std::memcpy(expectedInfo.data(), "RRaA", 4);
    std::memcpy(expectedInfo.data() + 484, "rrAa", 4);
    const auto tail = hex("9afe0f00 02000000 000000000000000000000000 00 00 55 aa");  // free count 1048218
    std::copy(tail.begin(), tail.end(), expectedInfo.begin() + 488);
    EXPECT_EQ(*fsInfo, expectedInfo);
    std::fill_n(expectedInfo.begin() + 488, 4, 0xFF);
    EXPECT_EQ(sink.sectorAt(7), expectedInfo);
    for (std::uint64_t s : {2, 3, 4, 5, 8, 31}) EXPECT_EQ(sink.sectorAt(s), zeros(512)) << s;

    // Both FAT copies start with the media entry, the reserved entry and the root's end of chain.
    std::vector<std::uint8_t> fatStart = zeros(512);
    const auto entries = hex("f8ffffff ffffffff ffffff0f");
    std::copy(entries.begin(), entries.end(), fatStart.begin());
    EXPECT_EQ(sink.sectorAt(32), fatStart);
    EXPECT_EQ(sink.sectorAt(32 + kF), fatStart);
    EXPECT_EQ(sink.sectorAt(32 + kF - 1), zeros(512));

    // Root directory: the volume label entry, then nothing.
    const auto root = sink.sectorAt(32 + 2 * kF);
    ASSERT_TRUE(root);
    std::vector<std::uint8_t> expectedRoot = zeros(512);
    const auto entry = hex("56454c5420202020202020 08 00000000000000000000 7a4e 3e2c 0000 00000000");
    std::copy(entry.begin(), entry.end(), expectedRoot.begin());
    EXPECT_EQ(*root, expectedRoot);
    EXPECT_EQ(sink.sectorAt(32 + 2 * kF + kS - 1), zeros(512));
}

// writeMbr: only the byte value 1 asks for the record; the partition's end cylinder is
// N - 1 up to 1024 cylinders and 1023 beyond.
TEST(FormatVolumeMbr, PartitionEntryAndShiftedLayout) {
    struct Case {
        std::uint32_t cylinders;
        std::uint8_t writeMbr;
        const char* endBytes;  // end sector/cylinder high bits, end cylinder low bits
    };
    const Case cases[] = {
        {17, 1, "3f 10"},  {256, 1, "3f ff"},  {257, 1, "7f 00"},  {1023, 1, "ff fe"},
        {1024, 1, "ff ff"}, {1025, 1, "ff ff"}, {4541, 1, "ff ff"}, {17, 2, nullptr},
    };
    platform::ScopedVirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cylinders);
        RecordingSink sink(c.cylinders * kCylinder + 1);
        sink.keepBytes = [](std::uint64_t, std::uint32_t size) { return size <= 62 * 512; };
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, c.writeMbr, "VELT"), 0);
        const auto spans = writeSpans(sink);
        if (c.endBytes == nullptr) {
            EXPECT_EQ(spans.front(), (WriteSpan{0, 32}));
            EXPECT_EQ(le32(*sink.sectorAt(0), 28), 0u);
            EXPECT_EQ(sink.progress.front(), (std::pair<int, float>{2, 0.0f}));
            continue;
        }
        const std::uint32_t t = c.cylinders * 16065 - 63;
        ASSERT_GE(spans.size(), 3u);
        EXPECT_EQ(spans[0], (WriteSpan{0, 1}));
        EXPECT_EQ(spans[1], (WriteSpan{1, 62}));
        EXPECT_EQ(spans[2], (WriteSpan{63, 32}));
        const auto mbr = *sink.sectorAt(0);
        std::vector<std::uint8_t> table = hex("454c4432 0000 80 01 0100 0c fe");
        const auto end = hex(c.endBytes);
        table.insert(table.end(), end.begin(), end.end());
        table.insert(table.end(), {0x3f, 0, 0, 0});
        for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
        const auto rest = zeros(48);
        table.insert(table.end(), rest.begin(), rest.end());
        table.insert(table.end(), {0x55, 0xAA});
        EXPECT_EQ(slice(mbr, 440, 72), table);
        EXPECT_EQ(sink.writes()[1]->bytes, zeros(62 * 512));
        const auto boot = *sink.sectorAt(63);
        EXPECT_EQ(le32(boot, 28), 63u);  // hidden sectors
        EXPECT_EQ(le32(boot, 32), t);
        EXPECT_EQ(sink.sectorAt(69), boot);
        EXPECT_EQ(sink.progress[0], (std::pair<int, float>{1, 0.0f}));
        EXPECT_EQ(sink.progress[1], (std::pair<int, float>{1, 1.0f}));
        EXPECT_EQ(sink.allocs, 5u);
        EXPECT_EQ(sink.frees, 5u);
    }
}

TEST(FormatVolumeLabel, ElevenBytesAsGivenInBootSectorAndRootEntry) {
    struct Case {
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        {"VELT", "VELT       "},
        {"", "NO NAME    "},
        {nullptr, "NO NAME    "},
        {"ABCDEFGHIJKL", "ABCDEFGHIJK"},
        {"velt drive", "velt drive "},
        {"exactly11ch", "exactly11ch"},
    };
    platform::ScopedVirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        RecordingSink sink(17 * kCylinder);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, 0, c.label), 0);
        const std::uint32_t f = le32(*sink.sectorAt(0), 36);
        EXPECT_EQ(text(*sink.sectorAt(0), 71, 11), c.expected);
        EXPECT_EQ(text(*sink.sectorAt(6), 71, 11), c.expected);
        EXPECT_EQ(text(*sink.sectorAt(32 + 2 * f), 0, 11), c.expected);
    }
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::uint8_t writeMbr;
    std::function<void(RecordingSink&, platform::VirtualClock&)> arrange;
    int result;
    std::vector<std::string> logTail;  // the last texts logged, in order
    std::size_t writeErrors;           // "Write error" texts
};

std::vector<std::string> retries(std::initializer_list<int> sizes) {
    std::vector<std::string> out;
    for (int s : sizes) out.push_back("Retrying IO with MaxIoSize=" + std::to_string(s));
    return out;
}

TEST(FormatVolumeFailure, EveryRoadLogsItsTextsAndFreesItsBlocks) {
    constexpr std::uint64_t kSectors = 17 * kCylinder + 7;   // F = 532, s = 4
    // FAT 2 starts at sector 564; its zero writes start at 565, 576, 640, ...
    constexpr std::uint64_t kFat2ThirdZeroWrite = 640 * 512ull;
    const auto lastSector = [](std::uint32_t last) {
        return [last](RecordingSink& s, platform::VirtualClock&) { s.reportedLastSector = last; };
    };
    const auto failAll = [](RecordingSink& s, platform::VirtualClock&) {
        s.failWrite = [](std::uint64_t, std::uint32_t size) { return std::optional<int>(static_cast<int>(size) - 512); };
    };
    const auto allocAt = [](std::size_t n) {
        return [n](RecordingSink& s, platform::VirtualClock&) { s.failAllocAt = n; };
    };
    const FailureCase cases[] = {
        {"every write short", 0, failAll, -3, {"Can't Write OSLOADER"}, 7},
        {"every write short, mbr", 1, failAll, -3, {"Can't write MBR sector at offset 0", "Can't Write MBR"}, 7},
        {"writes over 16 sectors fail", 0,
         [](RecordingSink& s, platform::VirtualClock&) {
             s.failWrite = [](std::uint64_t, std::uint32_t size) {
                 return size > 16 * 512 ? std::optional<int>(-1) : std::nullopt;
             };
         },
         // Every call over 16 sectors fails twice (at 64 and 32) before going on at 16:
         // the reserved area, FAT 1's nine zero writes (31, 7 x 64, 52) and eight of FAT
         // 2's (11 sectors, then 8 x 64 and 8).
         0, {}, 2 + 2 * 9 + 2 * 8},
        {"third FAT 2 zero write fails", 0,
         [](RecordingSink& s, platform::VirtualClock&) {
             s.failWrite = [](std::uint64_t offset, std::uint32_t) {
                 return offset == kFat2ThirdZeroWrite ? std::optional<int>(-5) : std::nullopt;
             };
         },
         -3, {"Write FAT2 Error"}, 7},
        {"blank sectors after the mbr fail", 1,
         [](RecordingSink& s, platform::VirtualClock&) {
             s.failWrite = [](std::uint64_t offset, std::uint32_t) {
                 return offset > 0 && offset < 63 * 512 ? std::optional<int>(-1) : std::nullopt;
             };
         },
         -3, {"Can't write blank sectors from offset 1 to 62", "Can't Write MBR"}, 7},
        {"root directory write fails", 0,
         [](RecordingSink& s, platform::VirtualClock&) {
             s.failWrite = [](std::uint64_t offset, std::uint32_t) {
                 return offset >= (32 + 2 * 532) * 512ull ? std::optional<int>(0) : std::nullopt;
             };
         },
         -3, {"Write ROOT directory Error"}, 7},
        {"alloc fails: reserved area", 0, allocAt(1), -3, {"Can't Write OSLOADER"}, 0},
        {"alloc fails: FAT 1", 0, allocAt(2), -3, {"Write FAT1 Error"}, 0},
        {"alloc fails: FAT 2", 0, allocAt(3), -3, {"Write FAT2 Error"}, 0},
        {"alloc fails: root", 0, allocAt(4), -3, {"Write ROOT directory Error"}, 0},
        {"alloc fails: mbr blanks", 1, allocAt(1), -3, {"Can't allocate an empty buffer", "Can't Write MBR"}, 0},
        {"alloc fails: mbr, reserved area", 1, allocAt(2), -3, {"Can't Write OSLOADER"}, 0},
        {"alloc fails: mbr, FAT 1", 1, allocAt(3), -3, {"Write FAT1 Error"}, 0},
        {"alloc fails: mbr, FAT 2", 1, allocAt(4), -3, {"Write FAT2 Error"}, 0},
        {"alloc fails: mbr, root", 1, allocAt(5), -3, {"Write ROOT directory Error"}, 0},
        {"busy forever", 0,
         [](RecordingSink& s, platform::VirtualClock& c) {
             s.busy = [&c] { c.advance(7); return 1; };
         },
         -1, {"Drive not ready"}, 0},
        {"busy forever across the clock wrap", 0,
         [](RecordingSink& s, platform::VirtualClock& c) {
             c.advance(0xFFFFFFFFull - 3000);
             s.busy = [&c] { c.advance(7); return 1; };
         },
         -1, {"Drive not ready"}, 0},
        {"busy a while across the clock wrap", 0,
         [](RecordingSink& s, platform::VirtualClock& c) {
             c.advance(0xFFFFFFFFull - 50);
             s.busy = [&c, n = 0]() mutable { c.advance(1); return ++n < 100 ? 1 : 0; };
         },
         0, {}, 0},
        {"capacity unreadable", 0, [](RecordingSink& s, platform::VirtualClock&) { s.capacityError = 5; }, -2,
         {"Read capacity error [ERR=5]", "Read Drive parameters ERROR "}, 0},
        // Under 17 cylinders a FAT32 layout holds fewer than 65525 clusters, which readers
        // take for FAT16.
        {"under one cylinder", 0, lastSector(16063), -2,
         {"Volume too small for FAT32 [CYL=0, CLUSTERS=0]", "Read Drive parameters ERROR "}, 0},
        {"under one cylinder, mbr", 1, lastSector(0), -2,
         {"Volume too small for FAT32 [CYL=0, CLUSTERS=0]", "Read Drive parameters ERROR "}, 0},
        {"one cylinder", 0, lastSector(16064), -2,
         {"Volume too small for FAT32 [CYL=1, CLUSTERS=3992]", "Read Drive parameters ERROR "}, 0},
        {"one sector short of 17 cylinders", 0, lastSector(17 * 16065 - 2), -2,
         {"Volume too small for FAT32 [CYL=16, CLUSTERS=64001]", "Read Drive parameters ERROR "}, 0},
        {"one sector short of 17 cylinders, mbr", 1, lastSector(17 * 16065 - 2), -2,
         {"Volume too small for FAT32 [CYL=16, CLUSTERS=63986]", "Read Drive parameters ERROR "}, 0},
    };

    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedVirtualClock clock;
        RecordingSink sink(kSectors);
        sink.keepBytes = [](std::uint64_t, std::uint32_t) { return false; };
        c.arrange(sink, clock.clock());
        const std::uint64_t startMs = clock->now64();
        const FormatOps ops = sink.ops();
        EXPECT_EQ(FormatVolume(&ops, c.writeMbr, "VELT"), c.result);

        ASSERT_GE(sink.logs.size(), c.logTail.size());
        const std::vector<std::string> tail(sink.logs.end() - static_cast<std::ptrdiff_t>(c.logTail.size()), sink.logs.end());
        EXPECT_EQ(tail, c.logTail);
        const auto writeErrors = std::count(sink.logFormats.begin(), sink.logFormats.end(),
                                            std::string("Write error [ERR=%d, LBA=%lu, BUF=0x%02lX, CNT=%lu]"));
        EXPECT_EQ(static_cast<std::size_t>(writeErrors), c.writeErrors);
        EXPECT_EQ(sink.allocs - (sink.failAllocAt != 0 && sink.allocs >= sink.failAllocAt ? 1 : 0), sink.frees);
        EXPECT_EQ(sink.outstandingBlocks(), 0u);
        EXPECT_EQ(sink.badFrees, 0u);
        EXPECT_EQ(sink.readCalls, 0u);
        if (c.result != 0) {
            // A failed step never reports that it finished.
            const auto& last = sink.progress;
            if (!last.empty()) {
                EXPECT_NE(last.back().second, 1.0f) << last.back().first;
            }
        }
        if (c.result == -1) {
            const std::uint64_t waited = clock->now64() - startMs;
            EXPECT_GE(waited, 20000u);
            EXPECT_LT(waited, 20007u);
        }
        if (c.result == -1 || c.result == -2) {
            EXPECT_EQ(sink.writeCalls, 0u);
            EXPECT_EQ(sink.allocs, 0u);
            EXPECT_TRUE(sink.progress.empty());
        }
    }
}

TEST(FormatVolumeFailure, ShortWritesRetryWithHalvedSizes) {
    platform::ScopedVirtualClock clock;
    RecordingSink sink(17 * kCylinder);
    sink.failWrite = [](std::uint64_t, std::uint32_t) { return std::optional<int>(0); };
    const FormatOps ops = sink.ops();
    ASSERT_EQ(FormatVolume(&ops, 0, "VELT"), -3);
    // The reserved area (32 sectors at 0) is tried at 32, 32, 16, 8, 4, 2 and 1 sectors.
    std::vector<std::uint32_t> sizes;
    for (const SinkEvent* w : sink.writes()) sizes.push_back(w->size / 512);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 32, 16, 8, 4, 2, 1}));
    ASSERT_EQ(sink.logs.size(), 14u);
    const auto r = retries({32, 16, 8, 4, 2, 1});
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sink.logs[2 * i + 1], r[i]);
    const std::uint64_t block = reinterpret_cast<std::uintptr_t>(sink.writes()[0]->block);
    char first[128];
    std::snprintf(first, sizeof first, "Write error [ERR=0, LBA=0, BUF=0x%02lX, CNT=32]", static_cast<unsigned long>(block));
    EXPECT_EQ(sink.logs[0], first);
    EXPECT_EQ(sink.logs[12].rfind("Write error [ERR=0, LBA=0, BUF=0x", 0), 0u);
    EXPECT_NE(sink.logs[12].find(", CNT=1]"), std::string::npos);
    EXPECT_EQ(sink.logs[13], "Can't Write OSLOADER");
    EXPECT_EQ(sink.progress, (std::vector<std::pair<int, float>>{{2, 0.0f}}));
}

TEST(FormatVolumeFailure, LargeWritesFailingStillFormatInSmallerWrites) {
    platform::ScopedVirtualClock clock;
    RecordingSink sink(17 * kCylinder);
    sink.failWrite = [](std::uint64_t, std::uint32_t size) {
        return size > 16 * 512 ? std::optional<int>(-1) : std::nullopt;
    };
    const FormatOps ops = sink.ops();
    ASSERT_EQ(FormatVolume(&ops, 0, "VELT"), 0);
    // Every sector of the layout is still written once, in writes of at most 16 sectors.
    std::uint64_t next = 0;
    for (const SinkEvent* w : sink.writes()) {
        if (w->result != static_cast<int>(w->size)) continue;
        EXPECT_LE(w->size, 16u * 512);
        EXPECT_EQ(w->offset, next);
        next = w->offset + w->size;
    }
    EXPECT_EQ(next, (32 + 2 * 532 + 4) * 512ull);
    // FAT progress is still once per 64-sector stretch: 531 zero sectors make 9.
    EXPECT_EQ(std::count_if(sink.progress.begin(), sink.progress.end(), [](const auto& p) { return p.first == 3; }),
              9 + 2);
    // The reserved area fails at 32 twice, each FAT stretch of 64 at 64 and 32; each
    // failed call then goes on at 16.
    EXPECT_EQ(sink.logs[0].find("CNT=32]") != std::string::npos, true);
    EXPECT_EQ(sink.logs[1], "Retrying IO with MaxIoSize=32");
    EXPECT_EQ(sink.logs[3], "Retrying IO with MaxIoSize=16");
}

TEST(FormatVolumeFailure, MissingEntriesReturnMinus16WithoutAnyCall) {
    using Entry = std::function<void(FormatOps&)>;
    const std::vector<std::pair<const char*, Entry>> entries{
        {"read", [](FormatOps& o) { o.read = nullptr; }},
        {"write", [](FormatOps& o) { o.write = nullptr; }},
        {"readCapacity", [](FormatOps& o) { o.readCapacity = nullptr; }},
        {"busy", [](FormatOps& o) { o.busy = nullptr; }},
        {"clock", [](FormatOps& o) { o.clock = nullptr; }},
        {"alloc", [](FormatOps& o) { o.alloc = nullptr; }},
        {"free", [](FormatOps& o) { o.free = nullptr; }},
        {"copy", [](FormatOps& o) { o.copy = nullptr; }},
        {"progress", [](FormatOps& o) { o.progress = nullptr; }},
        {"log", [](FormatOps& o) { o.log = nullptr; }},
    };
    platform::ScopedVirtualClock clock;
    for (const auto& [name, clear] : entries) {
        SCOPED_TRACE(name);
        RecordingSink sink(17 * kCylinder);
        FormatOps ops = sink.ops();
        clear(ops);
        EXPECT_EQ(FormatVolume(&ops, 1, "VELT"), -16);
        EXPECT_EQ(sink.totalCalls(), 0u);
        EXPECT_TRUE(sink.events.empty());
    }
    EXPECT_EQ(FormatVolume(nullptr, 0, "VELT"), -16);
    // A null context is the caller's business: it is passed through unchanged.
}

// Two formats at once on different threads write the same volumes as one at a time: the
// templates are never shared writable state.
TEST(FormatVolumeConcurrency, TwoVolumesAtOnceGetTheirOwnLabelsAndSizes) {
    RecordingSink a(17 * kCylinder);
    RecordingSink b(523 * kCylinder);
    a.keepBytes = b.keepBytes = [](std::uint64_t, std::uint32_t size) { return size <= 16384; };
    a.clock = b.clock = [] { return 0u; };
    const FormatOps opsA = a.ops();
    const FormatOps opsB = b.ops();
    std::int16_t resultA = 1;
    std::int16_t resultB = 1;
    std::thread ta([&] { resultA = FormatVolume(&opsA, 1, "FIRST"); });
    std::thread tb([&] { resultB = FormatVolume(&opsB, 0, "SECOND"); });
    ta.join();
    tb.join();
    ASSERT_EQ(resultA, 0);
    ASSERT_EQ(resultB, 0);
    EXPECT_EQ(text(*a.sectorAt(63), 71, 11), "FIRST      ");
    EXPECT_EQ(le32(*a.sectorAt(63), 32), 17 * 16065u - 63);
    EXPECT_EQ(text(*b.sectorAt(0), 71, 11), "SECOND     ");
    EXPECT_EQ(le32(*b.sectorAt(0), 32), 523 * 16065u);
    EXPECT_EQ(b.sectorAt(0)->at(13), 8);
}

// ---------------------------------------------------------------- volume size

// 17 cylinders is the smallest volume whose layout holds the 65525 clusters that make
// readers take it for FAT32, with and without the master boot record; 16 cylinders and
// any spare sectors short of the 17th are refused before anything is written.
TEST(FormatVolumeSize, SeventeenCylindersIsTheSmallestFat32Volume) {
    struct Case {
        std::uint32_t lastSector;
        std::uint8_t writeMbr;
        std::int16_t result;
        std::uint32_t clusters;   // in the log when refused, else FSInfo's free count + 1
    };
    const Case cases[] = {
        {17 * 16065 - 2, 0, -2, 64001}, {17 * 16065 - 1, 0, 0, 68002},
        {17 * 16065 - 2, 1, -2, 63986}, {17 * 16065 - 1, 1, 0, 67986},
    };
    platform::ScopedVirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "last sector " << c.lastSector << " mbr " << int(c.writeMbr));
        RecordingSink sink(std::uint64_t{c.lastSector} + 1);
        const FormatOps ops = sink.ops();
        ASSERT_EQ(FormatVolume(&ops, c.writeMbr, "VELT"), c.result);
        if (c.result != 0) {
            ASSERT_EQ(sink.logs.size(), 2u);
            EXPECT_EQ(sink.logs[0], "Volume too small for FAT32 [CYL=16, CLUSTERS=" + std::to_string(c.clusters) + "]");
            EXPECT_LT(c.clusters, 65525u);
            EXPECT_EQ(sink.writeCalls, 0u);
            continue;
        }
        EXPECT_TRUE(sink.logs.empty());
        const std::uint32_t v = c.writeMbr ? 63 : 0;
        EXPECT_EQ(le32(*sink.sectorAt(v + 1), 488) + 1, c.clusters);
        EXPECT_GE(c.clusters, 65525u);
    }
}

// What a caller may ask before it changes anything for the format is the formatter's own
// decision: for each size, refused exactly when FormatVolume refuses it, with the text
// FormatVolume logs last (and keeps as its format, which is what a caller shows).
TEST(FormatVolumeSize, RefusalAskedInAdvanceIsTheFormattersOwn) {
    const std::uint64_t sizes[] = {
        1, kCylinder - 1, kCylinder, 16 * kCylinder, 17 * kCylinder - 1, 17 * kCylinder, 17 * kCylinder + 1,
        (100ull << 20) / 512,  // 100 MiB: 12 cylinders
        (256ull << 20) / 512,  // 256 MiB: 32 cylinders
    };
    platform::ScopedVirtualClock clock;
    for (const std::uint64_t sectors : sizes) {
        for (const std::uint8_t writeMbr : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(::testing::Message() << sectors << " sectors, mbr " << int(writeMbr));
            const char* refusal = FormatVolumeSizeRefusal(sectors, writeMbr);
            RecordingSink sink(sectors);
            sink.keepBytes = [](std::uint64_t, std::uint32_t) { return false; };
            const FormatOps ops = sink.ops();
            const std::int16_t result = FormatVolume(&ops, writeMbr, "VELT");
            EXPECT_EQ(refusal != nullptr, sectors < 17 * kCylinder);
            if (refusal == nullptr) {
                EXPECT_EQ(result, 0);
                continue;
            }
            EXPECT_EQ(result, kFormatNoGeometry);
            ASSERT_FALSE(sink.logs.empty());
            EXPECT_EQ(sink.logs.back(), refusal);
            EXPECT_EQ(sink.logFormats.back(), refusal);
        }
    }
    // Sizes the formatter is never handed whole (its capacity is a 32-bit last sector): no
    // refusal, and no count that wraps into a small one.
    for (const std::uint64_t sectors : {0x100000000ull, 0x100000000ull * kCylinder + 5, ~0ull})
        EXPECT_EQ(FormatVolumeSizeRefusal(sectors, 0), nullptr) << sectors;
    EXPECT_NE(FormatVolumeSizeRefusal(0, 0), nullptr);
}

// ---------------------------------------------------------------- random capacities

std::uint32_t expectedClusterSectors(std::uint32_t t) {
    if (t < (1u << 23)) return 4;
    if (t < (1u << 24)) return 8;
    if (t < (1u << 25)) return 16;
    if (t < (1u << 26)) return 32;
    return 64;
}

TEST(FormatVolumeProperty, RandomCapacitiesGiveConsistentLayouts) {
    std::mt19937 random(20261214);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> cases{
        {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 1}, {0xFFFFFFFEu, 0}, {16064, 0}, {16064, 1}, {16063, 0},
        {0, 0},           {4541 * 16065 - 1, 0}, {4211 * 16065 + 5, 1}, {(1u << 23) - 1, 0}, {(1u << 26) + 20000, 1},
    };
    for (int i = 0; i < 80; ++i) cases.emplace_back(random(), static_cast<std::uint8_t>(random() & 1));
    // Small volumes too, where the layout is tight.
    for (int i = 0; i < 30; ++i) cases.emplace_back(random() % (40 * 16065), static_cast<std::uint8_t>(random() & 1));

    platform::ScopedVirtualClock clock;
    for (const auto& [lastSector, mbr] : cases) {
        SCOPED_TRACE(::testing::Message() << "last sector " << lastSector << " mbr " << int(mbr));
        const std::uint64_t capacity = std::uint64_t{lastSector} + 1;
        formatsinks::CountingSink sink(capacity);
        sink.keepBytes = [](std::uint64_t, std::uint32_t size) { return size <= 16384; };
        const FormatOps ops = sink.ops();
        const std::int16_t result = FormatVolume(&ops, mbr, "VELT");
        const std::uint64_t cylinders = capacity / 16065;
        if (cylinders < 17) {
            EXPECT_EQ(result, -2);
            EXPECT_EQ(sink.writeCalls, 0u);
            continue;
        }
        ASSERT_EQ(result, 0);
        const std::uint32_t v = mbr ? 63 : 0;
        const std::uint64_t t = cylinders * 16065 - v;
        const auto boot = sink.sectorAt(v);
        ASSERT_TRUE(boot);
        const std::uint32_t s = (*boot)[13];
        const std::uint32_t f = le32(*boot, 36);
        EXPECT_EQ(le32(*boot, 32), t);
        EXPECT_EQ(le32(*boot, 28), v);
        EXPECT_EQ(s, expectedClusterSectors(static_cast<std::uint32_t>(t)));

        // The FAT holds an entry for every cluster plus the two reserved ones; it is the
        // usual estimate, or one more sector exactly when the estimate falls short.
        const std::uint64_t clusters = (t - 32 - 2ull * f) / s;
        EXPECT_GE(clusters, 65525u);  // never taken for FAT16
        EXPECT_LE(clusters + 2, 128ull * f);
        const std::uint64_t estimate = t / (128 * s + 2) + 1;
        if (f != estimate) {
            EXPECT_EQ(f, estimate + 1);
            EXPECT_GT((t - 32 - 2 * estimate) / s + 2, 128 * estimate);
        }
        EXPECT_EQ(le32(*sink.sectorAt(v + 1), 488), clusters - 1);

        // The writes tile the layout exactly, in order, and stay inside the file system.
        // Inside each FAT copy, past its first sector, no write crosses a 64-sector
        // boundary of the volume and each ends on one, but the copy's last.
        std::uint64_t next = 0;
        for (const auto& w : sink.spans) {
            EXPECT_EQ(w.offset, next);
            next = w.offset + w.size;
            const std::uint64_t first = w.offset / 512;
            const std::uint64_t end = first + w.size / 512;
            for (std::uint64_t copy = 0; copy < 2; ++copy) {
                const std::uint64_t start = v + 32 + copy * f;
                if (first <= start || first >= start + f) continue;
                EXPECT_LE(end, start + f);
                EXPECT_LE(end - first, 64u);
                EXPECT_TRUE(end % 64 == 0 || end == start + f) << first << " " << end;
                EXPECT_TRUE(first % 64 == 0 || first == start + 1) << first;
            }
        }
        EXPECT_EQ(next, (v + 32 + 2ull * f + s) * 512);
        EXPECT_LE(sink.highestEnd, (v + t) * 512);
        EXPECT_EQ(sink.outOfRangeWrites, 0u);
        EXPECT_EQ(sink.allocs, sink.frees);
        EXPECT_EQ(sink.outstandingBlocks(), 0u);
        EXPECT_LE(sink.peakBlockBytes, 32768u);
        EXPECT_TRUE(sink.logs.empty());
    }
}

}  // namespace
