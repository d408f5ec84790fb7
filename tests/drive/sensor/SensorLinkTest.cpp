// The framed link: known-answer frames, escaping, and the exchange rules (sequence,
// acknowledgements, resends, queries, time-outs) against a scripted sensor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SensorTestKit.h"
#include "support/TestSupport.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLink.h"

using namespace sensortest;
using testsupport::hex;
using testsupport::toHex;

namespace {

// Owns one PTContext for the scope, created over the given ops and freed on exit.
struct ContextGuard {
    PTContext* context = nullptr;
    explicit ContextGuard(SensorLinkOps* ops) { EXPECT_EQ(PTContextCreate(nullptr, ops, &context), 0); }
    ~ContextGuard() { PTContextFree(context); }
};

// A short summary of the frames the host sent: D<seq> data, R retry, A ack, Q query answer.
std::string summary(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& f : frames) {
        if (!out.empty()) out += ' ';
        if (!f.crcOk) out += '!';
        switch (f.kind) {
        case FrameData: out += "D" + std::to_string(f.sequence); break;
        case FrameRetry: out += (f.payload == Bytes{0, 0} && f.sequence == 0) ? "R" : "R?"; break;
        case FrameAck: out += (f.payload.empty() && f.sequence == 0) ? "A" : "A?"; break;
        case FrameQuery: out += (f.payload == Bytes{0} && f.sequence == 0) ? "Q" : "Q?"; break;
        default: out += "?" + std::to_string(f.kind);
        }
    }
    return out;
}

// A data frame with the given sequence carrying a whole message, four zero bytes by default.
Bytes reply(std::uint8_t sequence, const Bytes& message = {0, 0, 0, 0}) {
    return encodeFrame(FrameData, sequence, wholeMessage(message));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each host flush gets the next scripted answer (nothing once the script ran out).
void script(ScriptedLink& link, std::vector<Bytes> answers) {
    auto shared = std::make_shared<std::vector<Bytes>>(std::move(answers));
    auto index = std::make_shared<std::size_t>(0);
    link.onFlush = [shared, index](const Bytes&) { return *index < shared->size() ? (*shared)[(*index)++] : Bytes{}; };
}

// Puts the 4-byte request in the context buffer and sends it as one whole message. The frame
// payload is checked elsewhere as seven bytes, so LinkCall places three bytes ahead of the
// request.
int exchangeSample(PTContext* context, std::uint32_t* length = nullptr, std::uint8_t* type = nullptr) {
    const Bytes request = hex("00 00 0D 02");
    std::memcpy(context->buffer, request.data(), request.size());
    return LinkCall(context, 4, 4, MsgWhole, length, nullptr, type);
}

}  // namespace

TEST(SensorLinkCrc, KnownAnswer) {
    const char* text = "123456789";
    // "123456789" is the usual check input for CRC-16/XMODEM.
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(text), 9), 0x31C3);
    // Empty input gives 0, the starting value.
    EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0x0000);
}

// Frames as the host puts them on the wire; the expected bytes were worked out apart from
// the library (they also cover every escaped value in header, payload and CRC).
TEST(SensorLinkFrames, KnownAnswerAndEscaping) {
    struct Row {
        const char* name;
        std::uint8_t kind;
        std::uint8_t sequence;
        const char* payload;
        const char* wire;
    };
    const Row rows[] = {
        {"sample request", 0, 0, "28 04 00 00 00 0D 02", "02 00 00 07 28 04 00 00 00 0D 10 03 FC 6A"},
        {"ack", 9, 0, "", "02 09 00 00 91 9E"},
        {"host retry (kind 02 escaped)", 2, 0, "00 00", "02 10 03 00 10 03 00 00 E3 2A"},
        {"query answer", 11, 0, "00", "02 0B 00 01 00 2E 2D"},
        {"callback answer, header 10 escaped", 0, 1, "28 05 00 00 00 00 30 01",
         "02 00 10 10 08 28 05 00 00 00 00 30 01 C8 B4"},
        {"next part", 0, 2, "30", "02 00 20 01 30 A4 83"},
        {"enrol request", 0, 0, "28 0B 00 00 00 02 02 C0 D4 01 00 03 08 08",
         "02 00 00 0E 28 0B 00 00 00 10 03 10 03 C0 D4 01 00 03 08 08 14 25"},
        {"payload 02, crc high 13", 0, 0, "02", "02 00 00 01 10 03 73 10 14"},
        {"crc low 10", 0, 0, "01", "02 00 00 01 01 10 10 23"},
        {"crc low 11", 0, 0, "22", "02 00 00 01 22 10 12 37"},
        {"crc low 02", 0, 0, "56", "02 00 00 01 56 10 03 09"},
        {"payload 10 11 13 02 and neighbours", 0, 0, "10 11 13 02 12 03",
         "02 00 00 06 10 10 10 12 10 14 10 03 12 03 C3 AE"},
        {"length 11, crc high 02", 0, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "02 00 00 10 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 CE 10 03"},
        {"length 13", 0, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "02 00 00 10 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 86 35"},
        {"length 10", 0, 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "02 00 00 10 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 1E"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink link;
        ContextGuard guard(&link.ops);
        const Bytes payload = hex(row.payload);
        // The payload goes in the context buffer, where LinkSendFrame takes its bytes from.
        if (!payload.empty()) std::memcpy(guard.context->buffer, payload.data(), payload.size());
        ASSERT_EQ(LinkSendFrame(guard.context, row.sequence, row.kind, static_cast<std::uint32_t>(payload.size())), 0);
        // One call of LinkSendFrame must put out exactly one flush.
        ASSERT_EQ(link.flushes.size(), 1u);
        EXPECT_EQ(toHex(link.flushes[0]), toHex(hex(row.wire)));

        // The receiver turns the same wire bytes back into the frame.
        link.feed(hex(row.wire));
        std::uint8_t kind = 0xFF, sequence = 0xFF;
        std::uint32_t length = 0;
        // The buffer is filled with 0xEE first, so any byte the receiver did not write shows up in
        // the comparison.
        std::memset(guard.context->buffer, 0xEE, kPTBufferSize);
        ASSERT_EQ(LinkReceiveFrame(guard.context, &kind, &sequence, &length), 0);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(sequence, row.sequence);
        ASSERT_EQ(length, payload.size());
        EXPECT_EQ(toHex(guard.context->buffer, length), toHex(payload));
    }
}

TEST(SensorLinkFrames, ReceiverRefusesBrokenFramesAndTakesEscapes) {
    platform::ScopedVirtualClock clock;
    struct Row {
        const char* name;
        const char* wire;
        int status;
    };
    // CRC and CRC9 stand for two bytes patched in below.
    const Row rows[] = {
        {"escaped 10 and 02 in payload", "02 00 00 02 10 10 10 03 CRC", 0},
        {"noise before the start byte", "FF 00 13 02 00 00 02 10 10 10 03 CRC", 0},
        {"wrong crc", "02 00 00 02 10 10 10 03 00 00", PTErrLink},
        {"truncated payload", "02 00 00 05 01 02", PTErrLink},
        {"truncated header", "02 00", PTErrLink},
        {"nothing at all", "", PTErrTimeout},
        {"high bits of kind ignored", "02 F9 00 00 CRC9", 0},
    };
    // The CRC covers the bytes after the start byte with escapes undone. Here the wire 00 00 02 10
    // 10 10 03 becomes 00 00 02 10 02, so 10 10 stands for 10 and 10 03 for 02.
    const std::uint16_t crc = crcXmodem(hex("00 00 02 10 02"));
    const std::uint16_t crc9 = crcXmodem(hex("F9 00 00"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink link;
        ContextGuard guard(&link.ops);
        std::string wire = row.wire;
        // Replaces the tag's text with the value as two hex bytes, low byte first.
        auto patch = [&](const std::string& tag, std::uint16_t value) {
            const auto at = wire.find(tag);
            if (at == std::string::npos) return;
            const Bytes le = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
            wire.replace(at, tag.size(), toHex(le));
        };
        // CRC9 is patched before CRC: "CRC" is a prefix of "CRC9", so the other order would leave
        // a stray 9 after the patched bytes.
        patch("CRC9", crc9);
        patch("CRC", crc);
        link.feed(hex(wire));
        std::uint8_t kind = 0, sequence = 0;
        std::uint32_t length = 0;
        EXPECT_EQ(LinkReceiveFrame(guard.context, &kind, &sequence, &length), row.status);
        // A two-byte payload must read back with its escapes undone, as 10 02.
        if (row.status == 0 && length == 2) {
            EXPECT_EQ(toHex(guard.context->buffer, 2), "10 02");
        }
        if (std::string(row.name) == "high bits of kind ignored") {
            // Kind F9 comes back as FrameAck, kind 9 in the frame table, so only the low bits of
            // the kind byte count.
            EXPECT_EQ(kind, FrameAck);
        }
    }
}

// One exchange against a scripted sensor, fault by fault: what the host sends in answer
// and how the exchange ends.
TEST(SensorLinkExchange, FaultTable) {
    // A reply with sequence 15 answers a request sent with 0, so it is refused as stale.
    const Bytes stale = reply(15);
    // The sensor's control frames carry non-zero sequences, while the host's answers must carry 0,
    // as summary checks.
    const Bytes retryAsk = encodeFrame(FrameRetry, 3, {});
    const Bytes ackAsk = encodeFrame(FrameAckRequest, 5, {});
    const Bytes query = encodeFrame(FrameQuery, 7, hex("01 00 02 00 03 00"));
    struct Row {
        const char* name;
        std::vector<Bytes> answers;  // one per host flush
        int status;
        const char* hostFrames;
        std::uint8_t sequenceAfter;
    };
    // Seventeen of each kind, one past the limit. With sixteen retries and then a reply the
    // exchange succeeds after 1 + 16 = 17 data frames; a seventeenth retry fails it.
    std::vector<Bytes> manyRetries(17, retryAsk);
    std::vector<Bytes> manyAcks(17, ackAsk);
    std::vector<Bytes> manyQueries(17, query);
    // Frames whose last argument is true are the broken ones; the host answers each with a retry
    // (R), up to 16 of them.
    std::vector<Bytes> manyBroken(17, encodeFrame(FrameData, 0, wholeMessage(hex("00 00 00 00")), true));
    std::vector<Bytes> sixteenRetries(16, retryAsk);
    sixteenRetries.push_back(reply(0));
    const std::vector<Row> rows = {
        {"plain reply", {reply(0)}, 0, "D0", 1},
        {"bad crc once: retry, then success", {encodeFrame(FrameData, 0, wholeMessage(hex("00 00 00 00")), true), reply(0)}, 0, "D0 R", 1},
        {"reply dropped once: resend", {{}, reply(0)}, 0, "D0 D0", 1},
        {"reply dropped twice: time-out", {{}, {}}, PTErrTimeout, "D0 D0", 0},
        {"ack request", {concat({ackAsk, reply(0)})}, 0, "D0 A", 1},
        {"query", {concat({query, reply(0)})}, 0, "D0 Q", 1},
        {"three sensor retries", {retryAsk, retryAsk, retryAsk, reply(0)}, 0, "D0 D0 D0 D0", 1},
        {"sixteen sensor retries still honoured", sixteenRetries, 0, "D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0", 1},
        {"seventeen sensor retries", manyRetries, PTErrLink, "D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0", 0},
        {"seventeen ack requests", {concat({manyAcks[0], manyAcks[1], manyAcks[2], manyAcks[3], manyAcks[4], manyAcks[5],
                                             manyAcks[6], manyAcks[7], manyAcks[8], manyAcks[9], manyAcks[10], manyAcks[11],
                                             manyAcks[12], manyAcks[13], manyAcks[14], manyAcks[15], manyAcks[16]})},
         PTErrLink, "D0 A A A A A A A A A A A A A A A A", 0},
        {"seventeen queries", {manyQueries[0], manyQueries[1], manyQueries[2], manyQueries[3], manyQueries[4], manyQueries[5],
                               manyQueries[6], manyQueries[7], manyQueries[8], manyQueries[9], manyQueries[10], manyQueries[11],
                               manyQueries[12], manyQueries[13], manyQueries[14], manyQueries[15], manyQueries[16]},
         PTErrLink, "D0 Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q Q", 0},
        {"seventeen broken frames", manyBroken, PTErrLink, "D0 R R R R R R R R R R R R R R R R", 0},
        {"stale sequence", {stale}, PTErrLink, "D0", 0},
        {"bad prefix", {encodeFrame(FrameData, 0, hex("48 04 00 00 00 00 00"))}, PTErrLink, "D0", 0},
        {"unknown message type", {encodeFrame(FrameData, 0, hex("34 00 00"))}, PTErrLink, "D0", 0},
        {"empty data frame", {encodeFrame(FrameData, 0, {})}, PTErrLink, "D0", 0},
        {"whole message without its length", {encodeFrame(FrameData, 0, hex("28 04"))}, PTErrLink, "D0", 0},
        {"next part with bytes", {encodeFrame(FrameData, 0, hex("30 00"))}, PTErrLink, "D0", 0},
        {"unknown kind", {encodeFrame(5, 0, {})}, PTErrLink, "D0", 0},
        {"garbage before the reply", {concat({hex("00 FF 10 13 55"), reply(0)})}, 0, "D0", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ScopedVirtualClock clock;
        ScriptedLink link;
        script(link, row.answers);
        ContextGuard guard(&link.ops);
        EXPECT_EQ(exchangeSample(guard.context), row.status);
        EXPECT_EQ(summary(link.sentFrames()), row.hostFrames);
        EXPECT_EQ(guard.context->sequence, row.sequenceAfter);
        // Success leaves the link open and the sequence moved to 1; a failure closes the link once
        // and leaves the sequence at 0.
        EXPECT_EQ(guard.context->linkOpen, row.status == 0 ? 1u : 0u);
        EXPECT_EQ(link.closes, row.status == 0 ? 0 : 1);
        // A resend carries exactly the first data frame.
        const auto frames = link.sentFrames();
        // Every data frame the host sent, resends included, has the same payload as the first.
        for (const Frame& f : frames) {
            if (f.kind == FrameData) {
                EXPECT_EQ(toHex(f.payload), toHex(hex("28 04 00 00 00 0D 02")));
            }
        }
    }
}

TEST(SensorLinkExchange, TimeOutWaitsOnTheClockAndClosesTheLink) {
    platform::ScopedVirtualClock clock;
    ScriptedLink link;
    ContextGuard guard(&link.ops);
    EXPECT_EQ(exchangeSample(guard.context), PTErrTimeout);
    // Two waits of more than 1500 ms each, then the link is shut for good.
    EXPECT_GT(clock->now64(), 3000u);
    EXPECT_LT(clock->now64(), 3500u);
    EXPECT_EQ(guard.context->linkOpen, 0u);
    const std::size_t flushes = link.flushes.size();
    // Once shut, the link refuses the next exchange with no flush.
    EXPECT_EQ(exchangeSample(guard.context), PTErrLink);
    EXPECT_EQ(link.flushes.size(), flushes);
    // Exactly one purge over the failed exchange and the refused one together.
    EXPECT_EQ(link.purges, 1);
}

TEST(SensorLinkExchange, NoiseCannotHoldTheReceiver) {
    platform::ScopedVirtualClock clock;
    ScriptedLink link;
    // A sensor that streams bytes without ever starting a frame; every byte costs a
    // little time, as it does through the tunnel.
    link.onFlush = [](const Bytes&) { return Bytes(5000, 0x55); };
    struct Counter {
        static int read(SensorLinkOps* o, std::uint8_t* b) {
            auto* self = static_cast<ScriptedLink*>(o->context);
            // Each read costs 1 ms. Draining all 5000 bytes would take 5000 ms, so a clock under
            // 3100 ms shows the receiver stops at its deadline rather than at the end of the
            // noise.
            platform::SleepMs(1);
            if (self->incoming.empty()) return PTErrTimeout;
            *b = self->incoming.front();
            self->incoming.pop_front();
            return 0;
        }
    };
    link.ops.readByte = Counter::read;
    ContextGuard guard(&link.ops);
    EXPECT_EQ(exchangeSample(guard.context), PTErrTimeout);
    EXPECT_LT(clock->now64(), 3100u);
    // Noise does not count as an answer: a request and one resend, then a time-out.
    EXPECT_EQ(summary(link.sentFrames()), "D0 D0");
}

// Stray bytes (flow-control characters, the tail of a broken frame) may come in front of
// a frame that the pipe took a while to fetch: the frame is still taken.
TEST(SensorLinkExchange, StrayBytesAfterASlowFetchDoNotHideTheFrame) {
    // For each delay the exchange succeeds with a single data frame, so the leading 11 13 00
    // neither fail it nor bring a resend.
    for (std::uint32_t delay : {0u, 1400u, 2000u, 3900u}) {
        SCOPED_TRACE(delay);
        platform::ScopedVirtualClock clock;
        ScriptedLink link;
        link.answerDelayMs = delay;
        script(link, {concat({hex("11 13 00"), reply(0)})});
        ContextGuard guard(&link.ops);
        EXPECT_EQ(exchangeSample(guard.context), 0);
        EXPECT_EQ(summary(link.sentFrames()), "D0");
        EXPECT_EQ(guard.context->linkOpen, 1u);
    }
}

TEST(SensorLinkExchange, AckIsSentAfterItsPause) {
    std::vector<std::string> log;
    RecordingClock clock(&log);
    ScriptedLink link;
    script(link, {concat({encodeFrame(FrameAckRequest, 0, {}), reply(0)})});
    ContextGuard guard(&link.ops);
    ASSERT_EQ(exchangeSample(guard.context), 0);
    // The only sleep recorded is one of 20 ms, taken before the ack is sent.
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{20}));
}

TEST(SensorLinkExchange, SequenceMovesOncePerCompletedExchange) {
    platform::ScopedVirtualClock clock;
    ScriptedLink link;
    std::uint8_t next = 0;
    // The sensor answers every data frame with the sequence it carried.
    link.onFlush = [&next](const Bytes& sent) {
        const auto frames = decodeFrames(sent);
        if (frames.empty() || frames[0].kind != FrameData) return Bytes{};
        next = frames[0].sequence;
        return reply(next);
    };
    ContextGuard guard(&link.ops);
    for (int i = 0; i < 17; ++i) ASSERT_EQ(exchangeSample(guard.context), 0) << i;
    // Exchange i uses sequence i mod 16. The seventeenth is number 16, so it goes out with 0, and
    // the context's sequence is left at 1.
    EXPECT_EQ(next, 0);  // 17 exchanges: 0..15, then 0 again
    EXPECT_EQ(guard.context->sequence, 1);
}

TEST(SensorLinkExchange, RefusedMessagesSendNothing) {
    struct Row {
        const char* name;
        std::uint32_t length;
        std::uint32_t total;
        std::uint8_t type;
    };
    // Each row is refused before anything is written; no flush and no byte written are both
    // checked.
    const Row rows[] = {
        {"next part with a byte", 1, 0, MsgNext},
        {"unknown type", 0, 0, 20},
        {"payload above 2047", 2045, 2045, MsgWhole},
        {"single prefix payload above 2047", 2047, 0, MsgMore},
        {"total above 18 bits", 4, 0x40000, MsgWhole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink link;
        ContextGuard guard(&link.ops);
        EXPECT_EQ(LinkCall(guard.context, row.length, row.total, row.type, nullptr, nullptr, nullptr), PTErrLink);
        EXPECT_TRUE(link.flushes.empty());
        EXPECT_EQ(link.totalWritten, 0u);
    }
}

TEST(SensorLinkExchange, LargestPayloadsTravelAndComeBack) {
    platform::ScopedVirtualClock clock;
    ScriptedLink link;
    // 0x13 is escaped on the wire (10 14 in the frame table), so each of the 2044 bytes takes two
    // wire bytes in the reply.
    Bytes big(2044, 0x13);
    link.onFlush = [&](const Bytes&) { return encodeFrame(FrameData, 0, wholeMessage(big)); };
    ContextGuard guard(&link.ops);
    // Filled with 0x11 so the last byte reading 0x13 shows the reply overwrote the whole 2044
    // bytes.
    std::memset(guard.context->buffer, 0x11, 2044);
    std::uint32_t length = 0, total = 0;
    std::uint8_t type = 0xFF;
    ASSERT_EQ(LinkCall(guard.context, 2044, 2044, MsgWhole, &length, &total, &type), 0);
    EXPECT_EQ(length, 2044u);
    EXPECT_EQ(total, 2044u);
    EXPECT_EQ(type, MsgWhole);
    EXPECT_EQ(guard.context->buffer[2043], 0x13);
    const auto frames = link.sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    // 2044 bytes plus the three ahead give 2047, the largest payload a frame accepts.
    EXPECT_EQ(frames[0].payload.size(), 2047u);
    EXPECT_TRUE(frames[0].crcOk);
}
