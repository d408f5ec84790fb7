// Sensor commands over a scripted sensor: the request bytes of each command, the checks
// on each reply, the callback requests, multi-part replies, the limits and the status map.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

#include "SensorTestKit.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLink.h"
#include "support/TestSupport.h"

using namespace sensortest;
using testsupport::hex;
using testsupport::toHex;

namespace {

// Builds a link payload from a message. Whole and first parts get a three-byte prefix: 0x20 with
// the type, plus bits 16 and 17 of the declared total in the low two bits, then the total's low
// and middle bytes. Every other part gets only the single type byte. For example, a whole 4-byte
// message becomes 28 04 00 followed by the message, as the 0x28 check below expects. hostMessage
// relies on these two prefix sizes to strip the prefix.
Bytes prefixed(std::uint8_t type, const Bytes& message, std::uint32_t total = 0) {
    Bytes payload;
    if (type == MsgWhole || type == MsgFirst) {
        payload = {static_cast<std::uint8_t>(0x20 | type | ((total >> 16) & 3)), static_cast<std::uint8_t>(total & 0xFF),
                   static_cast<std::uint8_t>((total >> 8) & 0xFF)};
    } else {
        // More and last parts carry no total, so the declared total comes only from the first or
        // whole part.
        payload = {static_cast<std::uint8_t>(0x20 | type)};
    }
    payload.insert(payload.end(), message.begin(), message.end());
    return payload;
}

// Wraps hex text as one whole message whose declared total is its own length, which is the
// well-formed case; tests that need a wrong total call prefixed directly.
Bytes whole(const char* text) {
    const Bytes m = hex(text);
    return prefixed(MsgWhole, m, static_cast<std::uint32_t>(m.size()));
}

// A sensor that answers each host data frame with the next scripted link payload, using
// the sequence number the frame carried, and keeps every host message it saw.
struct MiniSensor {
    // Flushed host bytes reach onFlush, and the bytes it returns are what the sensor sends back.
    ScriptedLink link;
    // One scripted payload is used per host data frame, in order. Once the script runs out,
    // further frames get no answer, which is how a silent sensor is scripted.
    std::deque<Bytes> replies;
    // Only frames that got an answer are recorded, so a count here is also the number of replies
    // used.
    std::vector<Bytes> hostPayloads;
    PTContext* context = nullptr;

    MiniSensor() {
        // Runs on each flush and answers, frame by frame, every data frame in the flushed bytes,
        // so a flush holding several frames gets several replies back.
        link.onFlush = [this](const Bytes& sent) {
            Bytes out;
            for (const Frame& f : decodeFrames(sent)) {
                // Non-data frames, and data frames after the script ends, are skipped without
                // being recorded.
                if (f.kind != FrameData || replies.empty()) continue;
                hostPayloads.push_back(f.payload);
                const Bytes r = replies.front();
                replies.pop_front();
                // Echoing the host frame's sequence number makes each reply match the request it
                // answers.
                const Bytes wire = encodeFrame(FrameData, f.sequence, r);
                out.insert(out.end(), wire.begin(), wire.end());
            }
            return out;
        };
        // The flush hook is set before the context exists, so the link is ready to answer from the
        // context's first exchange.
        EXPECT_EQ(PTContextCreate(nullptr, &link.ops, &context), 0);
    }
    // The hook captures this, so copying is deleted; a copy would answer into the original's
    // script and free the same context twice.
    ~MiniSensor() { PTContextFree(context); }
    MiniSensor(const MiniSensor&) = delete;
    MiniSensor& operator=(const MiniSensor&) = delete;

    // The message bytes of the n-th host data frame (prefix removed).
    Bytes hostMessage(std::size_t n) const {
        const Bytes& p = hostPayloads.at(n);
        // Bits 0x1C of the first byte hold the type, and the low two bits hold the high total
        // bits. For example, 0x28 & 0x1C is 0x08, a whole part, so three prefix bytes are skipped.
        const std::size_t skip = ((p[0] & 0x1C) == MsgWhole || (p[0] & 0x1C) == MsgFirst) ? 3 : 1;
        return Bytes(p.begin() + static_cast<std::ptrdiff_t>(skip), p.end());
    }
};

// A single 4096-byte area holds one block at a time; each make overwrites the block returned
// before it. It is 4-byte aligned because the block's 32-bit length field sits at its start.
struct BlockStore {
    alignas(4) std::uint8_t bytes[4096] = {};
    PTBlock* make(const Bytes& data) {
        // The block is built in place: length first, then the data after it through bytes().
        auto* block = reinterpret_cast<PTBlock*>(bytes);
        block->length = static_cast<std::uint32_t>(data.size());
        if (!data.empty()) std::memcpy(block->bytes(), data.data(), data.size());
        return block;
    }
    // make(0, 0) followed by a changed length gives a block that claims a size its storage does
    // not hold. The limit tests use this to check that such a block is refused before anything is
    // read.
    PTBlock* make(std::size_t size, std::uint8_t fill) { return make(Bytes(size, fill)); }
};

}  // namespace

// Each row is an edge of a range in the raw-to-library status map. Zero maps to zero, and unknown
// values such as 5 or -4 map to -1001. From -1000 to -1999 a raw status passes through unchanged,
// as -1006 and -1999 show. The -2200 to -2599 range maps to -1057 except for single values such as
// -2220 or -2410.
TEST(SensorStatusMap, EveryRangeEdge) {
    struct Row {
        int raw;
        int mapped;
    };
    const Row rows[] = {
        {0, 0},          {1, -1001},      {5, -1001},      {-1, -1001},     {32767, -1001},  {-32768, -1001},
        {-4, -1001},     {-5, -1004},     {-6, -1059},     {-7, -1001},     {-24, -1001},    {-25, -1064},
        {-26, -1064},    {-27, -1064},    {-28, -1001},    {-499, -1001},   {-500, -1050},   {-501, -1052},
        {-502, -1038},   {-503, -1063},   {-504, -1001},   {-999, -1001},   {-1000, -1000},  {-1006, -1006},
        {-1041, -1041},  {-1999, -1999},  {-2000, -1001},  {-2199, -1001},  {-2200, -1057},  {-2219, -1057},
        {-2220, -1054},  {-2221, -1057},  {-2222, -1057},  {-2223, -1055},  {-2224, -1057},  {-2300, -1057},
        {-2301, -1057},  {-2302, -1058},  {-2303, -1057},  {-2304, -1039},  {-2305, -1056},  {-2306, -1004},
        {-2307, -1057},  {-2401, -1057},  {-2402, -1005},  {-2403, -1057},  {-2408, -1057},  {-2409, -1040},
        {-2410, -1041},  {-2411, -1057},  {-2599, -1057},  {-2600, -1001},  {-2801, -1001},  {-2802, -1042},
        {-2803, -1004},  {-2804, -1043},  {-2805, -1044},  {-2806, -1045},  {-2807, -1001},  {-2999, -1001},
        {-3000, -1057},  {-3099, -1057},  {-3100, -1001},  {-3199, -1001},  {-3200, -1057},  {-3299, -1057},
        {-3300, -1001},
    };
    // The raw value is streamed into the failure message so a failing row names itself.
    for (const Row& row : rows) EXPECT_EQ(PTStatusMap(row.raw), row.mapped) << "raw " << row.raw;
}

// The first two reply bytes are read little-endian as a signed 16-bit status. For example, 12 FC
// is 0xFC12, which is -1006 and passes through. 96 F6 is -2410, which maps to -1041. 00 80 and FF
// 7F, the two ends of the 16-bit range, map to -1001 like 05 00.
TEST(SensorStatusMap, ReplyStatusIsSignedSixteenBits) {
    struct Row {
        const char* reply;
        int status;
    };
    const Row rows[] = {{"12 FC 00 00", -1006}, {"00 80 00 00", -1001}, {"FF 7F 00 00", -1001},
                        {"96 F6 00 00", -1041}, {"05 00 00 00", -1001}};
    for (const Row& row : rows) {
        // A fresh sensor for each row starts the script and the sequence numbers anew.
        MiniSensor s;
        s.replies.push_back(whole(row.reply));
        EXPECT_EQ(PTDeleteFinger(s.context, 1), row.status) << row.reply;
        // A sensor status is a completed exchange: the link stays open.
        EXPECT_EQ(s.context->linkOpen, 1u);
    }
}

// Each command: the request it sends and what it makes of the reply.
TEST(SensorCommands, RequestsAndReplies) {
    // The block lambdas call make right before their command, so rows never see one another's
    // blocks.
    BlockStore blocks;
    struct Row {
        const char* name;
        std::function<int(PTContext*)> call;
        const char* request;
        const char* reply;
        int status;
    };
    // These outs are captured by reference in the row lambdas and reset before every call, so a
    // failing row can be checked for leaving them untouched.
    std::uint16_t blockLength = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t result = 0;
    std::int32_t slot = 99;
    const std::uint8_t* list = nullptr;
    int option = 0;
    // Requests are little-endian after the four command bytes. An enrol timeout of 120000 goes out
    // as C0 D4 01 00 and 1000 as E8 03 00 00. In the search rows the last two bytes show the outs
    // asked for: 20 04 with option and data, 00 04 with data only, 00 00 with neither.
    const std::vector<Row> rows = {
        {"data block write", [&](PTContext* c) { return PTDataBlockWrite(c, 3, 3, hex("61 62 63").data()); },
         "00 00 0B 04 03 00 00 00 03 00 00 00 61 62 63", "00 00 00 00", 0},
        {"data block read", [&](PTContext* c) { return PTDataBlockRead(c, 3, &blockLength, &data); },
         "00 00 0C 04 03 00 00 00", "00 00 00 00 03 00 00 00 61 62 63", 0},
        {"data block read, length beyond the reply", [&](PTContext* c) { return PTDataBlockRead(c, 3, &blockLength, &data); },
         "00 00 0C 04 03 00 00 00", "00 00 00 00 05 00 00 00 61", PTErrBadReply},
        {"data block read, no length", [&](PTContext* c) { return PTDataBlockRead(c, 3, &blockLength, &data); },
         "00 00 0C 04 03 00 00 00", "00 00 00 00 03 00", PTErrBadReply},
        {"enrol asking for result and data",
         [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, &data, &result, nullptr, 120000); },
         "00 00 02 02 C0 D4 01 00 03 08 08", "00 00 00 00 2A 00 00 00 DD EE", 0},
        {"enrol with an input block",
         [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, nullptr, nullptr, blocks.make(hex("AA BB")), 1000); },
         "00 00 02 02 E8 03 00 00 03 00 00 00 02 00 00 00 AA BB", "00 00 00 00", 0},
        {"enrol, result missing from the reply",
         [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, nullptr, &result, nullptr, 120000); },
         "00 00 02 02 C0 D4 01 00 03 08 00", "00 00 00 00 2A 00", PTErrBadReply},
        {"enrol, images differ", [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, nullptr, &result, nullptr, 120000); },
         "00 00 02 02 C0 D4 01 00 03 08 00", "E5 FB 00 00", -1051},
        {"search found",
         [&](PTContext* c) {
             return PTFingerSearch(c, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, &data, nullptr, &option,
                                   nullptr, 7);
         },
         "00 00 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 20 04",
         "00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 99", 0},
        {"search: no slot",
         [&](PTContext* c) {
             return PTFingerSearch(c, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, &data, nullptr, nullptr,
                                   nullptr, 0);
         },
         "00 00 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04", "00 00 00 00 FF FF FF FF", 0},
        {"search: found but its data missing",
         [&](PTContext* c) {
             return PTFingerSearch(c, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, &data, nullptr, nullptr,
                                   nullptr, 0);
         },
         "00 00 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04", "00 00 00 00 01 00 00 00", PTErrBadReply},
        {"search: no match",
         [&](PTContext* c) {
             return PTFingerSearch(c, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 0);
         },
         "00 00 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "0C F5 00 00", PTErrNoMatch},
        {"store the enrolled finger", [&](PTContext* c) { return PTFingerStore(c, nullptr, &slot); }, "00 00 05 02 00 00",
         "00 00 00 00 02 00 00 00", 0},
        {"store a value template",
         [&](PTContext* c) {
             PTTemplateInput t{};
             t.type = 0x80;
             t.value = 0x11223344;
             // 0x11223344 goes out as 44 33 22 11. A value template adds 01 00 00 00 before the
             // type, where a store without a template sends only 00 00.
             return PTFingerStore(c, &t, &slot);
         },
         "00 00 05 02 01 00 00 00 80 00 00 00 44 33 22 11", "00 00 00 00 03 00 00 00", 0},
        {"store a block template (type in the low byte)",
         [&](PTContext* c) {
             PTTemplateInput t{};
             t.type = 0x5503;
             // Type 0x5503 is sent as 03 00 00 00, keeping the low byte, and the block's length
             // and bytes follow it.
             t.block = blocks.make(hex("AA BB"));
             return PTFingerStore(c, &t, &slot);
         },
         "00 00 05 02 01 00 00 00 03 00 00 00 AA BB", "00 00 00 00 04 00 00 00", 0},
        {"store: memory full", [&](PTContext* c) { return PTFingerStore(c, nullptr, &slot); }, "00 00 05 02 00 00",
         "0A FE 00 00", -1038},
        {"store: slot missing", [&](PTContext* c) { return PTFingerStore(c, nullptr, &slot); }, "00 00 05 02 00 00",
         "00 00 00 00 02 00", PTErrBadReply},
        {"delete", [&](PTContext* c) { return PTDeleteFinger(c, 5); }, "00 00 06 02 05 00 00 00 00 00", "00 00 00 00", 0},
        {"data set", [&](PTContext* c) { return PTFingerDataSet(c, 1, blocks.make(hex("78 79"))); },
         "00 00 0B 02 01 00 00 00 02 00 00 00 78 79", "00 00 00 00", 0},
        {"list, empty", [&](PTContext* c) { return PTFingerList(c, &list); }, "00 00 0D 02", "00 00 00 00 00 00 00 00", 0},
        {"list, two fingers", [&](PTContext* c) { return PTFingerList(c, &list); }, "00 00 0D 02",
         "00 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 41 42 07 00 00 00 00 00 00 00", 0},
        {"list, entry beyond the reply", [&](PTContext* c) { return PTFingerList(c, &list); }, "00 00 0D 02",
         "00 00 00 00 01 00 00 00 01 00 00 00 03 00 00 00 41 42", PTErrBadReply},
        {"list, more entries than bytes", [&](PTContext* c) { return PTFingerList(c, &list); }, "00 00 0D 02",
         "00 00 00 00 FF FF FF FF", PTErrBadReply},
        {"list, count missing", [&](PTContext* c) { return PTFingerList(c, &list); }, "00 00 0D 02", "00 00 00 00",
         PTErrBadReply},
        {"reply without its status", [&](PTContext* c) { return PTDeleteFinger(c, 5); }, "00 00 06 02 05 00 00 00 00 00",
         "00 00", PTErrBadReply},
        {"declared total above the bytes received", [&](PTContext* c) { return PTDeleteFinger(c, 5); },
         "00 00 06 02 05 00 00 00 00 00", nullptr, PTErrBadReply},
        {"reply of an unexpected type", [&](PTContext* c) { return PTDeleteFinger(c, 5); },
         "00 00 06 02 05 00 00 00 00 00", "", PTErrBadReply},
    };
    // Each row runs on its own sensor with a single scripted reply.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MiniSensor s;
        // A null reply scripts four bytes under a declared total of five.
        if (row.reply == nullptr) {
            s.replies.push_back(prefixed(MsgWhole, hex("00 00 00 00"), 5));
        } else if (std::string(row.reply).empty()) {
            s.replies.push_back(prefixed(MsgLast, hex("00 00 00 00")));
        } else {
            s.replies.push_back(whole(row.reply));
        }
        slot = 99;
        data = nullptr;
        list = nullptr;
        result = 0;
        blockLength = 0;
        EXPECT_EQ(row.call(s.context), row.status);
        // Exactly one host data frame goes out, even when the reply is refused, so a bad reply is
        // never retried.
        ASSERT_EQ(s.hostPayloads.size(), 1u);
        EXPECT_EQ(toHex(s.hostMessage(0)), toHex(hex(row.request)));
        // Whole messages carry their own length as the total.
        EXPECT_EQ(s.hostPayloads[0][0], 0x28);
        // The low and middle total bytes are rebuilt and compared with the request length; for a
        // 15-byte request that is 0x0F | 0x00 << 8.
        EXPECT_EQ(s.hostPayloads[0][1] | (s.hostPayloads[0][2] << 8), static_cast<int>(hex(row.request).size()));
        const std::string name = row.name;
        // A failing command leaves slot at 99, list null and blockLength zero, so outs are written
        // only on success.
        if (row.status != 0) {
            EXPECT_EQ(slot, 99);
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(blockLength, 0);
            continue;
        }
        if (name == "data block read") {
            EXPECT_EQ(blockLength, 3);
            // The data pointer leads to the block bytes that followed the length field in the
            // reply.
            EXPECT_EQ(toHex(data, 3), "61 62 63");
        } else if (name == "enrol asking for result and data") {
            EXPECT_EQ(result, 42u);
            // Result 0x2A, little-endian after the status, reads as 42, and data starts at the
            // byte after it.
            EXPECT_EQ(data[0], 0xDD);
        } else if (name == "search found") {
            EXPECT_EQ(slot, 4);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data[0], 0x99);
        } else if (name == "search: no slot") {
            // A slot of FF FF FF FF reads as -1, and a search with no slot leaves data null.
            EXPECT_EQ(slot, -1);
            EXPECT_EQ(data, nullptr);
        } else if (name.rfind("store", 0) == 0) {
            EXPECT_GE(slot, 2);
        } else if (name == "list, two fingers") {
            ASSERT_NE(list, nullptr);
            // The list out begins at the entry count, right after the four status bytes.
            EXPECT_EQ(toHex(list, 4), "02 00 00 00");
        } else if (name == "list, empty") {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(toHex(list, 4), "00 00 00 00");
        }
    }
}

// The limits follow from a 2039-byte largest request. A data block write or data set spends 12
// bytes on command, id and length, leaving 2027. An enrol with an input block spends 16, leaving
// 2023. One byte more in each is refused before anything is written.
TEST(SensorCommands, LimitsAndArgumentsSendNothing) {
    BlockStore blocks;
    std::int32_t slot = 0;
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
    const Bytes big(4096, 0x5A);
    PTTemplateInput badType{};
    badType.type = 4;
    badType.value = 1;
    PTTemplateInput nullBlock{};
    nullBlock.type = 3;
    nullBlock.block = nullptr;
    struct Row {
        const char* name;
        std::function<int(PTContext*)> call;
        int status;  // 0: sent and answered
    };
    const std::vector<Row> rows = {
        {"request of 2039 bytes", [](PTContext* c) { return PTTransact(c, 0x0123, 2039, nullptr, nullptr); }, 0},
        {"request of 2040 bytes", [](PTContext* c) { return PTTransact(c, 0x0123, 2040, nullptr, nullptr); }, PTErrTooLong},
        {"data block of 2027 bytes", [&](PTContext* c) { return PTDataBlockWrite(c, 1, 2027, big.data()); }, 0},
        {"data block of 2028 bytes", [&](PTContext* c) { return PTDataBlockWrite(c, 1, 2028, big.data()); }, PTErrTooLong},
        {"data block of 65535 bytes", [&](PTContext* c) { return PTDataBlockWrite(c, 1, 65535, big.data()); }, PTErrTooLong},
        {"data set of 2027 bytes", [&](PTContext* c) { return PTFingerDataSet(c, 1, blocks.make(2027, 1)); }, 0},
        {"data set of 2028 bytes", [&](PTContext* c) { return PTFingerDataSet(c, 1, blocks.make(2028, 1)); }, PTErrTooLong},
        {"data set of 2^32-1 bytes",
         [&](PTContext* c) {
             PTBlock* b = blocks.make(0, 0);
             b->length = 0xFFFFFFFF;
             // A length of 0xFFFFFFFF, and 0xFFFFFFF8 in the enrol row, would pass 2^32 once the
             // header bytes are added; both must still be refused.
             return PTFingerDataSet(c, 1, b);
         },
         PTErrTooLong},
        {"enrol input of 2023 bytes",
         [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, nullptr, nullptr, blocks.make(2023, 1), 1); }, 0},
        {"enrol input of 2024 bytes",
         [&](PTContext* c) { return PTFingerEnrol(c, 3, nullptr, nullptr, nullptr, blocks.make(2024, 1), 1); }, PTErrTooLong},
        {"enrol input of 2^32-8 bytes",
         [&](PTContext* c) {
             PTBlock* b = blocks.make(0, 0);
             b->length = 0xFFFFFFF8;
             return PTFingerEnrol(c, 3, nullptr, nullptr, nullptr, b, 1);
         },
         PTErrTooLong},
        {"template of type 4", [&](PTContext* c) { return PTFingerStore(c, &badType, &slot); }, PTErrBadDataType},
        {"block template without its block", [&](PTContext* c) { return PTFingerStore(c, &nullBlock, &slot); },
         PTErrBadArgument},
        {"store without a slot out", [](PTContext* c) { return PTFingerStore(c, nullptr, nullptr); }, PTErrBadArgument},
        {"search without a slot out",
         [](PTContext* c) {
             return PTFingerSearch(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0);
         },
         PTErrBadArgument},
        {"data block write without data", [](PTContext* c) { return PTDataBlockWrite(c, 1, 0, nullptr); }, PTErrBadArgument},
        {"data block read without outs", [&](PTContext* c) { return PTDataBlockRead(c, 1, &length, nullptr); },
         PTErrBadArgument},
        {"data block read without length out", [&](PTContext* c) { return PTDataBlockRead(c, 1, nullptr, &data); },
         PTErrBadArgument},
        {"data set without a block", [](PTContext* c) { return PTFingerDataSet(c, 1, nullptr); }, PTErrBadArgument},
        {"list without an out", [](PTContext* c) { return PTFingerList(c, nullptr); }, PTErrBadArgument},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MiniSensor s;
        s.replies.push_back(whole("00 00 00 00"));
        EXPECT_EQ(row.call(s.context), row.status);
        // Something reaches the link exactly when the call is meant to succeed; every refusal
        // writes nothing.
        EXPECT_EQ(s.link.totalWritten > 0, row.status == 0);
        // Refusing arguments is not a link failure, so the link stays open.
        EXPECT_EQ(s.context->linkOpen, 1u);
    }
    // A 2039-byte request fills the largest frame payload.
    MiniSensor s;
    s.replies.push_back(whole("00 00 00 00"));
    ASSERT_EQ(PTTransact(s.context, 0x0123, 2039, nullptr, nullptr), 0);
    // 2042 is the 2039-byte message plus the three-byte whole prefix.
    EXPECT_EQ(s.hostPayloads.at(0).size(), 2042u);

    // Every command refuses a null context.
    EXPECT_EQ(PTDataBlockWrite(nullptr, 1, 1, big.data()), PTErrBadArgument);
    EXPECT_EQ(PTDataBlockRead(nullptr, 1, &length, &data), PTErrBadArgument);
    EXPECT_EQ(PTFingerEnrol(nullptr, 3, nullptr, nullptr, nullptr, nullptr, 1), PTErrBadArgument);
    EXPECT_EQ(PTFingerSearch(nullptr, nullptr, nullptr, nullptr, nullptr, &slot, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0),
              PTErrBadArgument);
    EXPECT_EQ(PTFingerStore(nullptr, nullptr, &slot), PTErrBadArgument);
    EXPECT_EQ(PTDeleteFinger(nullptr, 1), PTErrBadArgument);
    EXPECT_EQ(PTFingerDataSet(nullptr, 1, blocks.make(1, 1)), PTErrBadArgument);
    EXPECT_EQ(PTFingerList(nullptr, &data), PTErrBadArgument);
    EXPECT_EQ(PTCallbackSet(nullptr, nullptr, nullptr, nullptr, nullptr), PTErrBadArgument);
    // Freeing and creating take the same null checks as the commands.
    EXPECT_EQ(PTContextFree(nullptr), PTErrBadArgument);
    EXPECT_EQ(PTContextCreate(nullptr, &s.link.ops, nullptr), PTErrBadArgument);
}

namespace {

// Builds a prompt from the sensor: 00 00 00 20, then state, message and data length as
// little-endian 32-bit values, a progress byte and the data. The 0xFFFFFFFF default means the real
// data size is declared; any other value lets a test declare a length the bytes do not match.
Bytes callbackRequest(std::uint32_t state, std::uint32_t message, const Bytes& data, std::uint8_t progress = 50,
                      std::uint32_t declaredLength = 0xFFFFFFFF) {
    Bytes m = hex("00 00 00 20");
    auto put32 = [&m](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(state);
    put32(message);
    // Because 0xFFFFFFFF is the default marker, a test cannot declare exactly that length.
    put32(declaredLength == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : declaredLength);
    m.push_back(progress);
    m.insert(m.end(), data.begin(), data.end());
    return prefixed(MsgWhole, m, static_cast<std::uint32_t>(m.size()));
}

// One callback call as seen: sampleNull records whether the sample pointer was null.
struct Prompt {
    std::uint32_t state;
    std::uint32_t message;
    std::uint8_t progress;
    Bytes data;
    bool sampleNull;
};

struct Recorder {
    std::vector<Prompt> prompts;
    int result = 0;
    std::uint8_t setResponse = 1;
    // This is a plain function, so it can be registered with PTCallbackSet; self is the pointer
    // given there.
    static int call(void* self, std::uint32_t state, std::uint8_t* response, std::uint32_t message, std::uint8_t progress,
                    void* sample, PTBlock* data) {
        auto* r = static_cast<Recorder*>(self);
        // The answer byte must come in preset to 1 before the callback sets it.
        EXPECT_EQ(*response, 1);
        // The block's bytes are copied into the record, so the later checks do not read the block.
        r->prompts.push_back({state, message, progress, Bytes(data->bytes(), data->bytes() + data->length), sample == nullptr});
        *response = r->setResponse;
        return r->result;
    }
};

}  // namespace

TEST(SensorCommands, CallbackRequestsDuringEnrolment) {
    struct Row {
        const char* name;
        bool withCallback;
        int result;
        std::uint8_t setResponse;
        std::uint8_t expectedAnswer;
    };
    // The answer byte is what the callback set, except that a nonzero callback result sends 0
    // whatever the byte was. With no callback set, 1 is sent.
    const Row rows[] = {
        {"callback goes on", true, 0, 1, 1},
        {"callback stops", true, 0, 0, 0},
        {"nonzero result stops whatever the byte", true, 7, 1, 0},
        {"no callback goes on", false, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MiniSensor s;
        Recorder recorder;
        recorder.result = row.result;
        recorder.setResponse = row.setResponse;
        if (row.withCallback) {
            ASSERT_EQ(PTCallbackSet(s.context, nullptr, nullptr, Recorder::call, &recorder), 0);
        }
        s.replies.push_back(callbackRequest(1, 12, hex("AA BB CC"), 10));
        s.replies.push_back(callbackRequest(2, 13, {}, 20));
        s.replies.push_back(callbackRequest(3, 14, hex("01"), 30));
        // After three prompts the final reply carries status 0 and result 5.
        s.replies.push_back(whole("00 00 00 00 05 00 00 00"));
        std::uint32_t result = 0;
        ASSERT_EQ(PTFingerEnrol(s.context, 3, nullptr, nullptr, &result, nullptr, 120000), 0);
        EXPECT_EQ(result, 5u);
        // Four host frames: the enrol request and one answer for each prompt.
        ASSERT_EQ(s.hostPayloads.size(), 4u);
        for (std::size_t i = 1; i < 4; ++i) {
            // Each answer is a whole message of total 5, 28 05 00, whose last byte is the answer.
            EXPECT_EQ(toHex(s.hostPayloads[i]), toHex(Bytes{0x28, 0x05, 0x00, 0x00, 0x00, 0x00, 0x30, row.expectedAnswer}));
        }
        if (row.withCallback) {
            ASSERT_EQ(recorder.prompts.size(), 3u);
            EXPECT_EQ(recorder.prompts[0].message, 12u);
            EXPECT_EQ(recorder.prompts[0].state, 1u);
            EXPECT_EQ(recorder.prompts[0].progress, 10);
            EXPECT_EQ(toHex(recorder.prompts[0].data), "aa bb cc");
            EXPECT_TRUE(recorder.prompts[0].sampleNull);
            EXPECT_EQ(recorder.prompts[1].message, 13u);
            EXPECT_TRUE(recorder.prompts[1].data.empty());
            EXPECT_EQ(recorder.prompts[2].message, 14u);
            EXPECT_EQ(toHex(recorder.prompts[2].data), "01");
        }
    }
}

TEST(SensorCommands, CallbackAnswerOnTheWire) {
    // Enrolment request at sequence 0, the answer to the first prompt at sequence 1: its
    // header byte 0x10 travels escaped.
    MiniSensor s;
    s.replies.push_back(callbackRequest(0, 12, {}));
    s.replies.push_back(whole("00 00 00 00 00 00 00 00"));
    std::uint32_t result = 0;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(PTFingerEnrol(s.context, 3, nullptr, &data, &result, nullptr, 120000), 0);
    ASSERT_EQ(s.link.flushes.size(), 2u);
    // The frame header holds sequence 0 and length 0x0E, the 14 payload bytes 28 0B 00 plus the
    // 11-byte request. Each 0x02 byte of the request appears on the wire as 10 03.
    EXPECT_EQ(toHex(s.link.flushes[0]), toHex(hex("02 00 00 0E 28 0B 00 00 00 10 03 10 03 C0 D4 01 00 03 08 08 14 25")));
    // The answer goes at sequence 1 with header byte 0x10, which shows doubled as 10 10, followed
    // by the 8-byte payload length.
    EXPECT_EQ(toHex(s.link.flushes[1]), toHex(hex("02 00 10 10 08 28 05 00 00 00 00 30 01 C8 B4")));
}

TEST(SensorCommands, HostileCallbackRequests) {
    struct Row {
        const char* name;
        Bytes request;
    };
    // The first two rows declare data lengths the reply does not hold. The last two end before the
    // progress byte, or right after the state.
    const Row rows[] = {
        {"length beyond the reply", callbackRequest(1, 12, hex("AA"), 0, 2)},
        {"length near 2^32", callbackRequest(1, 12, hex("AA"), 0, 0xFFFFFFF0)},
        {"no progress byte", prefixed(MsgWhole, hex("00 00 00 20 01 00 00 00 0C 00 00 00 00 00 00 00"), 16)},
        {"no length", prefixed(MsgWhole, hex("00 00 00 20 01 00 00 00"), 8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bad prompts are refused before the callback question arises, so the outcome is the same
        // with or without a callback.
        for (bool withCallback : {true, false}) {
            MiniSensor s;
            Recorder recorder;
            if (withCallback) PTCallbackSet(s.context, nullptr, nullptr, Recorder::call, &recorder);
            s.replies.push_back(row.request);
            s.replies.push_back(whole("00 00 00 00 00 00 00 00"));
            EXPECT_EQ(PTFingerEnrol(s.context, 3, nullptr, nullptr, nullptr, nullptr, 120000), PTErrBadReply);
            EXPECT_TRUE(recorder.prompts.empty());
            // The prompt is not answered, and the scripted final reply is never used.
            EXPECT_EQ(s.hostPayloads.size(), 1u);  // nothing answered
        }
    }
}

TEST(SensorCommands, EndlessPromptsAreCut) {
    platform::ScopedVirtualClock clock;
    MiniSensor s;
    // One prompt more than kPTMaxCallbacks is scripted.
    for (std::uint32_t i = 0; i <= kPTMaxCallbacks; ++i) s.replies.push_back(callbackRequest(0, 33, {}));
    EXPECT_EQ(PTFingerEnrol(s.context, 3, nullptr, nullptr, nullptr, nullptr, 120000), PTErrBadReply);
    // The request plus kPTMaxCallbacks answers; the prompt past the limit ends the enrol with
    // PTErrBadReply instead of being answered.
    EXPECT_EQ(s.hostPayloads.size(), kPTMaxCallbacks + 1);
}

TEST(SensorCommands, MultiPartReplies) {
    // A list reply of 9 + 8 + 7 bytes in three parts.
    const Bytes full = hex("00 00 00 00 01 00 00 00 07 00 00 00 08 00 00 00 41 42 43 44 45 46 47 48");
    // Status 4 + count 4 + id 4 + length 4 + 8 data bytes = 24, split into parts of 9, 8 and 7
    // bytes.
    ASSERT_EQ(full.size(), 24u);
    const Bytes p1(full.begin(), full.begin() + 9), p2(full.begin() + 9, full.begin() + 17), p3(full.begin() + 17, full.end());
    struct Row {
        const char* name;
        std::vector<Bytes> parts;
        int status;
        std::size_t hostFrames;
    };
    // A first part of 2040 bytes declaring 2048 fits; the first 8 more bring it to 2048, and the
    // last 8 pass it. Its row expects three frames and PTErrBadReply.
    Bytes maxPart(2040, 0);
    const std::vector<Row> rows = {
        {"three parts", {prefixed(MsgFirst, p1, 24), prefixed(MsgMore, p2), prefixed(MsgLast, p3)}, 0, 3},
        {"declared total above what came", {prefixed(MsgFirst, p1, 30), prefixed(MsgMore, p2), prefixed(MsgLast, p3)},
         PTErrBadReply, 3},
        {"a part of the wrong type", {prefixed(MsgFirst, p1, 24), prefixed(MsgWhole, p2, 8)}, PTErrBadReply, 2},
        {"a part that brings nothing", {prefixed(MsgFirst, p1, 24), prefixed(MsgMore, {})}, PTErrBadReply, 2},
        {"declared total above the buffer", {prefixed(MsgFirst, p1, 2049)}, PTErrBadReply, 1},
        {"parts that overflow the buffer",
         {prefixed(MsgFirst, maxPart, 2048), prefixed(MsgMore, Bytes(8, 1)), prefixed(MsgLast, Bytes(8, 1))},
         PTErrBadReply, 3},
        {"a last part on its own", {prefixed(MsgLast, full)}, PTErrBadReply, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MiniSensor s;
        for (const Bytes& p : row.parts) s.replies.push_back(p);
        const std::uint8_t* list = nullptr;
        EXPECT_EQ(PTFingerList(s.context, &list), row.status);
        // Each later part is asked for by a host frame whose one-byte payload is 30, and parts
        // stop being asked for at the first bad one.
        EXPECT_EQ(s.hostPayloads.size(), row.hostFrames);
        for (std::size_t i = 1; i < s.hostPayloads.size(); ++i) EXPECT_EQ(toHex(s.hostPayloads[i]), "30");
        if (row.status == 0) {
            ASSERT_NE(list, nullptr);
            // The list out skips the four status bytes, so it sees the last 20 bytes of the full
            // reply.
            EXPECT_EQ(toHex(list, 20), toHex(Bytes(full.begin() + 4, full.end())));
        }
        // A refused reply leaves the link open, as a status reply does.
        EXPECT_EQ(s.context->linkOpen, 1u);
    }
    // The second request for the next part goes out at sequence 2 exactly so.
    MiniSensor s;
    s.replies = {prefixed(MsgFirst, p1, 24), prefixed(MsgMore, p2), prefixed(MsgLast, p3)};
    const std::uint8_t* list = nullptr;
    ASSERT_EQ(PTFingerList(s.context, &list), 0);
    ASSERT_EQ(s.link.flushes.size(), 3u);
    // The header byte 0x20 carries sequence 2, then length 1 and the 30 payload.
    EXPECT_EQ(toHex(s.link.flushes[2]), toHex(hex("02 00 20 01 30 A4 83")));
}

TEST(SensorCommands, FailedLinkClosesTheContext) {
    platform::ScopedVirtualClock clock;
    MiniSensor s;  // nothing scripted: a silent sensor
    const std::uint8_t* list = nullptr;
    // With nothing scripted no reply comes, the call times out, and the link is closed once.
    EXPECT_EQ(PTFingerList(s.context, &list), PTErrTimeout);
    EXPECT_EQ(s.context->linkOpen, 0u);
    EXPECT_EQ(s.link.closes, 1);
    const std::size_t written = s.link.totalWritten;
    s.replies.push_back(whole("00 00 00 00 00 00 00 00"));
    // Once the link is closed, later calls return PTErrLink without writing, even though a reply
    // is now scripted, and leave the out null.
    EXPECT_EQ(PTFingerList(s.context, &list), PTErrLink);
    EXPECT_EQ(s.link.totalWritten, written);
    EXPECT_EQ(list, nullptr);
}
