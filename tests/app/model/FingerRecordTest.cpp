// The fingerprint record's byte layout and the parsing of what the sensor hands back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/FingerRecord.h"
#include "app/VELTcryptUser.h"
#include "tests/support/TestSupport.h"

using testsupport::hex;
using testsupport::toHex;

namespace {

// Hexes only the first storedLength bytes of the record, so a row's expected string covers the
// header, the name and its terminator but none of the zero tail.
std::string storedHex(const FingerRecord& record) { return toHex(record.bytes.data(), record.storedLength()); }

// The expected rows show the layout: the permission byte, the finger byte, two zero bytes, the
// user id little-endian (0x01020304 becomes 04 03 02 01), eight date bytes, then the Latin-1 name
// and a zero. "Anna" thus takes 16 + 4 + 1 = 21 bytes, and an empty name takes 17.
TEST(FingerRecord, StoredBytesKnownAnswers) {
    struct Row {
        const char* what;
        std::uint8_t permission;
        std::uint8_t finger;
        std::uint32_t userId;
        const char* date;
        QString name;
        const char* expected;
        // When false, all three name calls refuse the name. The record keeps the empty name it
        // started with, so the stored bytes end right after the header with a lone terminator.
        bool nameTaken = true;
    };
    const Row rows[] = {
        {"four-character name: 21 bytes", 1, 6, 0x01020304, "20240131", QStringLiteral("Anna"),
         "01 06 00 00 04 03 02 01 32 30 32 34 30 31 33 31 41 6e 6e 61 00"},
        {"empty name: header and terminator", 0, 9, 0, "19991231", QString(),
         "00 09 00 00 00 00 00 00 31 39 39 39 31 32 33 31 00"},
        {"Latin-1 name, one byte per character", 1, 0, 0xffffffff, "20000101", QString::fromUtf8("J\xc3\xb6rg"),
         "01 00 00 00 ff ff ff ff 32 30 30 30 30 31 30 31 4a f6 72 67 00"},
        {"outside Latin-1: refused, never stored as '?'", 0, 3, 7, "20200229", QString::fromUtf8("\xe2\x82\xac" "1"),
         "00 03 00 00 07 00 00 00 32 30 32 30 30 32 32 39 00", false},
        {"a zero would end the name early: refused", 0, 3, 7, "20200229", QStringLiteral("Tom") + QChar(u'\0') + "X",
         "00 03 00 00 07 00 00 00 32 30 32 30 30 32 32 39 00", false},
        {"control characters are Latin-1 bytes like any other", 1, 2, 1, "20200229", QStringLiteral("a\tb\x7f"),
         "01 02 00 00 01 00 00 00 32 30 32 30 30 32 32 39 61 09 62 7f 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FingerRecord record;
        record.setPermission(row.permission);
        record.setFinger(row.finger);
        record.setUserId(row.userId);
        record.setDate(QByteArray(row.date));
        // setName, canHoldName and storedName must agree: a refused name gives false, false and a
        // null string.
        EXPECT_EQ(record.setName(row.name), row.nameTaken);
        EXPECT_EQ(FingerRecord::canHoldName(row.name), row.nameTaken);
        EXPECT_EQ(FingerRecord::storedName(row.name).isNull(), !row.nameTaken);
        EXPECT_EQ(storedHex(record), toHex(hex(row.expected)));
        // Everything after the stored bytes is zero in memory.
        for (std::size_t i = record.storedLength(); i < FingerRecord::kSize; ++i) ASSERT_EQ(record.bytes[i], 0u);
    }
}

// The stored length peaks at kSize, which the sensor rows below show to be 96. That leaves 96 - 16
// - 1 = 79 name characters, and the last byte stays the terminator.
TEST(FingerRecord, LongNamesAreCutToTheRecord) {
    FingerRecord record;
    record.setName(QString(200, QLatin1Char('x')));
    EXPECT_EQ(record.storedLength(), FingerRecord::kSize);
    EXPECT_EQ(record.name(), QString(79, QLatin1Char('x')));
    EXPECT_EQ(record.bytes[FingerRecord::kSize - 1], 0u);
    // Two names that differ only beyond what a record keeps are stored alike.
    EXPECT_EQ(FingerRecord::storedName(QString(79, QLatin1Char('x')) + "a"),
              FingerRecord::storedName(QString(79, QLatin1Char('x')) + "b"));
    EXPECT_EQ(FingerRecord::storedName(QString(79, QLatin1Char('x')) + "a"), record.name());
}

// The first name is kept after a refused one.
TEST(FingerRecord, ARefusedNameLeavesTheRecordsNameAsItWas) {
    FingerRecord record;
    ASSERT_TRUE(record.setName(QString::fromLatin1("Zo\xeb")));
    EXPECT_FALSE(record.setName(QString::fromUtf8("\xd0\x96\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xb0")));
    EXPECT_EQ(record.name(), QString::fromLatin1("Zo\xeb"));
    // 16 header bytes + 3 Latin-1 characters + 1 terminator = 20, so the refused name left no
    // bytes behind.
    EXPECT_EQ(record.storedLength(), 20u);
}

// A refused name must change neither the user's name, its stored flag nor the name in its first
// record.
TEST(FingerRecord, AUserKeepsItsNameWhenGivenOneItsRecordsCannotHold) {
    VELTcryptUser user(nullptr);
    ASSERT_TRUE(user.setName(QString::fromLatin1("J\xf6rg")));
    user.stored = true;
    EXPECT_FALSE(user.setName(QString::fromUtf8("J\xc3\xb6rg\xe2\x82\xac")));
    EXPECT_EQ(user.name(), QString::fromLatin1("J\xf6rg"));
    EXPECT_TRUE(user.stored);
    EXPECT_EQ(user.record(0).name(), QString::fromLatin1("J\xf6rg"));
}

// Input of any length parses into exactly one record. Missing bytes read as zero and extra bytes
// are dropped.
TEST(FingerRecord, RecordsFromTheSensorAreBounded) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> data;
        QString name;
        std::uint32_t userId;
        std::size_t storedLength;
    };
    // The same bytes as the "Anna" row of the first test, so each field here has a known value.
    std::vector<std::uint8_t> good = hex("01 06 00 00 04 03 02 01 32 30 32 34 30 31 33 31 41 6e 6e 61 00");
    std::vector<std::uint8_t> unterminated(128, 'B');
    std::vector<std::uint8_t> oversized = good;
    // Keeps the 16 header bytes, then appends 94 name bytes, a zero and 17 trailing bytes. The
    // name is cut to 79 characters and the bytes past 96 are never read.
    oversized.resize(16);
    oversized.insert(oversized.end(), 94, 'C');
    oversized.push_back(0);
    oversized.insert(oversized.end(), 17, 0xEE);
    // In the short row only the id's first byte (07) arrives, so the id is 7 and the header is
    // padded out to 17 bytes with an empty name.
    const Row rows[] = {
        {"well formed", good, QStringLiteral("Anna"), 0x01020304, 21},
        {"short: header cut after the user id's first byte", hex("01 06 00 00 07"), QString(), 7, 17},
        {"header only, no terminator", std::vector<std::uint8_t>(good.begin(), good.begin() + 16), QString(),
         0x01020304, 17},
        {"no terminator anywhere: the name ends inside the record", unterminated, QString(79, QLatin1Char('B')),
         0x42424242, 96},
        {"longer than a record: cut to 96 bytes", oversized, QString(79, QLatin1Char('C')), 0x01020304, 96},
        {"empty", {}, QString(), 0, 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FingerRecord record = FingerRecord::fromStored(row.data.data(), row.data.size());
        EXPECT_EQ(record.name(), row.name);
        EXPECT_EQ(record.userId(), row.userId);
        EXPECT_EQ(record.storedLength(), row.storedLength);
        // Whatever came in, the record's last byte is zero, so the name always ends inside the
        // record.
        EXPECT_EQ(record.bytes[FingerRecord::kSize - 1], 0u);
    }
}

// A reply is a 4-byte little-endian count, then for each entry a 4-byte slot, a 4-byte length and
// that many data bytes. A count, length or header that runs past the reply must fail the parse.
TEST(FingerRecord, ListParsingStaysInsideTheReply) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> list;
        bool ok;
        std::vector<std::uint32_t> slotNumbers;
        std::vector<std::size_t> sizes;
    };
    const Row rows[] = {
        {"empty list", hex("00 00 00 00"), true, {}, {}},
        {"two entries", hex("02 00 00 00  03 00 00 00 02 00 00 00 aa bb  07 00 00 00 00 00 00 00"), true, {3, 7},
         {2, 0}},
        {"count larger than the entries", hex("03 00 00 00  01 00 00 00 00 00 00 00"), false, {}, {}},
        {"length beyond the data", hex("01 00 00 00  01 00 00 00 ff ff ff ff 00"), false, {}, {}},
        {"entry header cut", hex("01 00 00 00  01 00 00"), false, {}, {}},
        {"huge count, no data", hex("ff ff ff ff"), false, {}, {}},
        {"too short for a count", hex("01 00"), false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<FingerListEntry> entries;
        ASSERT_EQ(ParseFingerList(row.list.data(), row.list.size(), entries), row.ok);
        // After a failure the entries are not checked.
        if (!row.ok) continue;
        ASSERT_EQ(entries.size(), row.slotNumbers.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].slot, row.slotNumbers[i]);
            EXPECT_EQ(entries[i].data.size(), row.sizes[i]);
        }
    }
}

}  // namespace
