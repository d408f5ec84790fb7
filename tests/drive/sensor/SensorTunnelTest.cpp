// The sensor tunnel over a fake channel: chunking, polling, opening, the pauses around
// every exchange (on a recording virtual clock) and the checks on what the drive sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SensorTestKit.h"
#include "drive/sensor/SensorLinkOps.h"
#include "drive/sensor/SensorTunnel.h"

using namespace sensortest;

namespace {

// Status and data the fake drive side hands back for one tunnel request; the default is status 0
// with no data.
struct FakeReply {
    std::uint16_t status = 0;
    Bytes data;
};

// A channel whose drive side answers each tunnel request through `answer`. Every send
// and receive goes into the same log as the clock's pauses.
class FakeChannel final : public TunnelChannel {
public:
    // The log must be non-null: every send and receive appends to it, in the same order as the
    // clock's pauses.
    explicit FakeChannel(std::vector<std::string>* log) : log_(log) {}

    // Parses a request laid out as a big-endian command, a big-endian inner length, a
    // little-endian code, a little-endian data count and then the data. It logs the code in hex,
    // so code 0x00AB with one data byte logs "send 00AB 1". The request is recorded and logged
    // before failSend is asked, so a failed send still shows up in `requests`.
    bool sendMessage(const std::uint8_t* message) override {
        ++sends;
        const std::uint16_t command = static_cast<std::uint16_t>((message[0] << 8) | message[1]);
        const std::uint16_t inner = static_cast<std::uint16_t>((message[2] << 8) | message[3]);
        const std::uint16_t code = static_cast<std::uint16_t>(message[4] | (message[5] << 8));
        const std::uint16_t n = static_cast<std::uint16_t>(message[6] | (message[7] << 8));
        Bytes data(message + 8, message + 8 + n);
        char text[64];
        std::snprintf(text, sizeof text, "send %04X %u", code, static_cast<unsigned>(n));
        log_->push_back(text);
        EXPECT_EQ(command, 0x0022);
        EXPECT_EQ(inner, 8 + n);
        requests.push_back({code, data});
        // failSend gets the 1-based send count. A failed send leaves pendingReply as the previous
        // reply.
        if (failSend && failSend(sends)) return false;
        // With no `answer` set, the reply is status 0 with no data.
        pendingReply = answer ? answer(code, data) : FakeReply{};
        return true;
    }

    // failReceive gets the 1-based receive count; a failed receive writes nothing into the
    // message.
    bool receiveMessage(std::uint8_t* message) override {
        ++receives;
        if (failReceive && failReceive(receives)) {
            log_->push_back("recv fail");
            return false;
        }
        log_->push_back("recv");
        // The raw bytes bypass pendingReply entirely, so tests can hand over headers this fake
        // would never build.
        if (!rawReply.empty()) {
            std::copy(rawReply.begin(), rawReply.end(), message);
            return true;
        }
        const FakeReply& r = pendingReply;
        // Mirrors the request layout with command 0x0023. For example, status 0x0006 with 10 data
        // bytes gives 00 23 00 12 06 00 0A 00 followed by the data. The same pendingReply is
        // served again on every receive until the next successful send.
        message[0] = 0x00;
        message[1] = 0x23;
        const auto inner = static_cast<std::uint16_t>(8 + r.data.size());
        message[2] = static_cast<std::uint8_t>(inner >> 8);
        message[3] = static_cast<std::uint8_t>(inner);
        message[4] = static_cast<std::uint8_t>(r.status);
        message[5] = static_cast<std::uint8_t>(r.status >> 8);
        message[6] = static_cast<std::uint8_t>(r.data.size());
        message[7] = static_cast<std::uint8_t>(r.data.size() >> 8);
        std::copy(r.data.begin(), r.data.end(), message + 8);
        return true;
    }

    struct Request {
        std::uint16_t code;
        Bytes data;
    };
    // Every request in send order, including those whose send was then failed.
    std::vector<Request> requests;
    std::function<FakeReply(std::uint16_t, const Bytes&)> answer;
    std::function<bool(int)> failSend;
    std::function<bool(int)> failReceive;
    Bytes rawReply;  // when set, every receive hands out exactly these message bytes
    FakeReply pendingReply;
    // OpenTunnel resets these after opening, so the fail predicates count from a test's own first
    // exchange.
    int sends = 0;
    int receives = 0;

private:
    std::vector<std::string>* log_;
};

// A tunnel that is open on a fake channel, with its log and clock.
struct OpenTunnel {
    // The log is declared before the clock and the channel because both keep a pointer to it, and
    // members are built in declaration order. The clock also becomes the time source before the
    // tunnel exists.
    std::vector<std::string> log;
    RecordingClock clock{&log};
    FakeChannel channel{&log};
    SensorTunnel tunnel;
    OpenTunnel() {
        // During opening, every request is answered with status 0x0006 and no data; the
        // EXPECT_TRUE requires that to open the tunnel.
        channel.answer = [](std::uint16_t, const Bytes&) { return FakeReply{0x0006, {}}; };
        EXPECT_TRUE(tunnel.open(&channel));
        // The log, the pauses, the requests and the counters are cleared, and `start` marks the
        // virtual time after opening, so each test sees and times only its own traffic.
        log.clear();
        clock.sleeps.clear();
        channel.requests.clear();
        channel.sends = 0;
        channel.receives = 0;
        start = clock.now64();
    }
    std::uint64_t elapsed() const { return clock.now64() - start; }
    std::uint64_t start = 0;
};

// Expected log for one write chunk: a 100 ms pause, the send, 100 ms before the receive, the
// receive, and 100 ms after it.
std::vector<std::string> chunkTrace(const char* send) { return {"sleep 100", send, "sleep 100", "recv", "sleep 100"}; }

}  // namespace

// Chunks carry at most 384 bytes; in the expected traces, every chunk but the last logs code 01AB
// and the last logs 00AB. For example, 4096 bytes = 10 × 384 + 256, giving ten 01AB chunks and one
// 00AB chunk of 256.
TEST(SensorTunnel, ChunksAndTheirPauses) {
    struct Row {
        const char* name;
        std::size_t bytes;
        std::vector<std::string> trace;
    };
    std::vector<std::string> twoChunks = chunkTrace("send 01AB 384");
    for (const auto& e : chunkTrace("send 00AB 1")) twoChunks.push_back(e);
    std::vector<std::string> fullStore;
    for (int i = 0; i < 10; ++i) {
        for (const auto& e : chunkTrace("send 01AB 384")) fullStore.push_back(e);
    }
    for (const auto& e : chunkTrace("send 00AB 256")) fullStore.push_back(e);
    const Row rows[] = {
        {"nothing pending sends nothing", 0, {}},
        {"one byte", 1, chunkTrace("send 00AB 1")},
        {"exactly one chunk", 384, chunkTrace("send 00AB 384")},
        {"385 bytes go as 384 + 1", 385, twoChunks},
        {"the whole output store", 4096, fullStore},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OpenTunnel t;
        Bytes sent;
        // Only data from the two write codes is gathered, so the byte-by-byte check below proves
        // nothing is lost, repeated or reordered across chunk borders. The status 0x1234 must not
        // make the flush fail.
        t.channel.answer = [&](std::uint16_t code, const Bytes& data) {
            if (code == SensorTunnel::TunnelWrite || code == SensorTunnel::TunnelWriteMore) {
                sent.insert(sent.end(), data.begin(), data.end());
            }
            return FakeReply{0x1234, {}};
        };
        for (std::size_t i = 0; i < row.bytes; ++i) ASSERT_TRUE(t.tunnel.writeByte(static_cast<std::uint8_t>(i * 7)));
        EXPECT_TRUE(t.tunnel.flush());
        EXPECT_EQ(t.log, row.trace);
        // After a successful flush the output store must be empty.
        EXPECT_EQ(t.tunnel.outputCount(), 0u);
        ASSERT_EQ(sent.size(), row.bytes);
        for (std::size_t i = 0; i < row.bytes; ++i) ASSERT_EQ(sent[i], static_cast<std::uint8_t>(i * 7));
    }
}

// Filling the 4096-byte output store sends nothing. The 4097th write first drains the store in 11
// requests (10 of 384 bytes and one of 256) and only then stores its byte.
TEST(SensorTunnel, FullOutputDrainsBeforeTakingMore) {
    OpenTunnel t;
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(t.tunnel.writeByte(1));
    EXPECT_TRUE(t.channel.requests.empty());
    ASSERT_TRUE(t.tunnel.writeByte(2));
    EXPECT_EQ(t.channel.requests.size(), 11u);
    EXPECT_EQ(t.tunnel.outputCount(), 1u);
}

TEST(SensorTunnel, FailedDrainKeepsTheUnsentBytes) {
    OpenTunnel t;
    // 800 bytes go as 384, 384 and 32. The first chunk's receive succeeds and the second chunk's
    // receive fails, so only the first chunk counts as sent, even though the second chunk's send
    // went through.
    t.channel.failReceive = [](int n) { return n == 2; };
    for (int i = 0; i < 800; ++i) ASSERT_TRUE(t.tunnel.writeByte(static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(t.tunnel.flush());
    EXPECT_EQ(t.tunnel.outputCount(), 800u - 384u);
    // The receive failed, yet the pause after it still came.
    EXPECT_EQ(t.log.back(), "sleep 100");
    t.channel.failReceive = nullptr;
    t.channel.requests.clear();
    EXPECT_TRUE(t.tunnel.flush());
    ASSERT_EQ(t.channel.requests.size(), 2u);
    // The retry resends 384 + 32 bytes. It starts with the byte written at index 384, which is
    // static_cast<uint8_t>(384), that is, 128.
    EXPECT_EQ(t.channel.requests[0].data[0], static_cast<std::uint8_t>(384));
}

// A pass is at most 39 polls. The rows pin the status rules: 0x0006 ends a pass, while 0x0002
// alone does not. 0x0100 in the last reply of a pass starts another pass. Data from every poll is
// kept. With 384 bytes per poll, the 11th poll would exceed 4096 and the refill fails with nothing
// stored. Endless new-pass requests stop after 1600 polls.
TEST(SensorTunnel, PollingPasses) {
    struct Row {
        const char* name;
        std::vector<FakeReply> replies;  // one per poll, the last repeated
        bool ok;
        std::size_t bytes;
        int polls;
    };
    const Bytes ten(10, 0xAB);
    std::vector<FakeReply> longPass(39, FakeReply{0x0100, {}});
    longPass.push_back({0x0006, ten});
    const std::vector<Row> rows = {
        {"bits 1 and 2 end the pass", {{0x0006, ten}}, true, 10, 1},
        {"bit 8 asks for another pass", {{0x0106, ten}, {0x0006, ten}}, true, 20, 2},
        {"39 empty polls end a pass", {{0x0000, {}}}, true, 0, 39},
        {"bytes gathered over a pass", {{0x0000, ten}, {0x0000, ten}, {0x0002, ten}, {0x0006, {}}}, true, 30, 4},
        {"bit 8 at the end of a full pass polls on", longPass, true, 10, 40},
        {"only the last reply of a pass counts", {{0x0100, ten}, {0x0000, {}}}, true, 10, 39},
        {"store would overflow", {{0x0000, Bytes(384, 1)}}, false, 0, 11},
        {"sensor asks for passes forever", {{0x0106, {}}}, false, 0, 1600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OpenTunnel t;
        std::size_t index = 0;
        t.channel.answer = [&](std::uint16_t code, const Bytes&) {
            EXPECT_EQ(code, SensorTunnel::TunnelRead);
            // The index is clamped so the last listed reply repeats for every later poll.
            const FakeReply r = row.replies[std::min(index, row.replies.size() - 1)];
            ++index;
            return r;
        };
        EXPECT_EQ(t.tunnel.refill(), row.ok);
        EXPECT_EQ(t.tunnel.inputCount(), row.bytes);
        EXPECT_EQ(static_cast<int>(t.channel.requests.size()), row.polls);
        // Polls carry no data.
        for (const auto& request : t.channel.requests) EXPECT_TRUE(request.data.empty());
        // Every poll costs 30 ms before it and 70 ms before its reply.
        EXPECT_EQ(t.elapsed(), 100u * static_cast<unsigned>(row.polls));
        ASSERT_GE(t.log.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(t.log.begin(), t.log.begin() + 4),
                  (std::vector<std::string>{"sleep 30", "send 00AD 0", "sleep 70", "recv"}));
    }
}

TEST(SensorTunnel, ReadByteRefillsAndReportsEmpty) {
    OpenTunnel t;
    int polls = 0;
    t.channel.answer = [&](std::uint16_t, const Bytes&) {
        ++polls;
        // Only the first poll yields bytes. Once 7 and 8 are taken, the next read refills through
        // a full 39-poll empty pass and then reports empty, for 40 polls in all.
        return polls == 1 ? FakeReply{0x0006, {7, 8}} : FakeReply{0x0000, {}};
    };
    std::uint8_t b = 0;
    ASSERT_TRUE(t.tunnel.readByte(&b));
    EXPECT_EQ(b, 7);
    ASSERT_TRUE(t.tunnel.readByte(&b));
    EXPECT_EQ(b, 8);
    EXPECT_FALSE(t.tunnel.readByte(&b));
    EXPECT_EQ(polls, 1 + 39);

    // Through the link's byte operations the empty read is a time-out.
    SensorLinkOps ops{};
    // Through the bound operations, a write only buffers, so it succeeds even though every send
    // now fails. The flush then reports PTErrLink, and the purge is expected to leave the output
    // store empty.
    SensorLinkOpsBindStream(&ops, &t.tunnel);
    EXPECT_EQ(ops.readByte(&ops, &b), PTErrTimeout);
    t.channel.failSend = [](int) { return true; };
    ASSERT_EQ(ops.writeByte(&ops, 1), 0);
    EXPECT_EQ(ops.flush(&ops), PTErrLink);
    EXPECT_EQ(ops.purge(&ops), 0);
    EXPECT_EQ(t.tunnel.outputCount(), 0u);
}

TEST(SensorTunnel, PollFailuresAndTheStatusInForce) {
    OpenTunnel t;
    // The second poll's receive fails: the pass goes on with the first reply's status;
    // the last poll of the pass failing makes the refill fail.
    t.channel.answer = [](std::uint16_t, const Bytes&) { return FakeReply{0x0000, {1}}; };
    t.channel.failReceive = [](int n) { return n >= 2; };
    EXPECT_FALSE(t.tunnel.refill());
    // All 39 polls are still sent while their receives fail, so failing receives do not cut a pass
    // short.
    EXPECT_EQ(t.channel.requests.size(), 39u);
    // A failed poll send skips the 70 ms wait.
    OpenTunnel u;
    u.channel.failSend = [](int) { return true; };
    EXPECT_FALSE(u.tunnel.refill());
    // The pass keeps its 39 polls, each costing only the 30 ms before it: 39 × 30 = 1170 ms.
    EXPECT_EQ(u.elapsed(), 39u * 30u);
}

TEST(SensorTunnel, RepliesAreCheckedBeforeUse) {
    struct Row {
        const char* name;
        Bytes message;
        bool ok;
    };
    auto reply = [](std::uint16_t command, std::uint16_t inner, std::uint16_t n) {
        // Each built message is 396 bytes of filler with status 0x0006. The rows require command
        // 0x0023, at most 384 data bytes, a data count within the inner length minus the 8-byte
        // header, an inner length of at least 8, and no inner length of 397, one past the bytes
        // built here.
        Bytes m(396, 0x5A);
        m[0] = static_cast<std::uint8_t>(command >> 8);
        m[1] = static_cast<std::uint8_t>(command);
        m[2] = static_cast<std::uint8_t>(inner >> 8);
        m[3] = static_cast<std::uint8_t>(inner);
        m[4] = 0x06;
        m[5] = 0x00;
        m[6] = static_cast<std::uint8_t>(n);
        m[7] = static_cast<std::uint8_t>(n >> 8);
        return m;
    };
    const Row rows[] = {
        {"good", reply(0x0023, 8 + 10, 10), true},
        {"the largest", reply(0x0023, 8 + 384, 384), true},
        {"another command", reply(0x0022, 8 + 10, 10), false},
        {"385 data bytes", reply(0x0023, 396, 385), false},
        {"bytes beyond the inner length", reply(0x0023, 8 + 9, 10), false},
        {"inner length below the header", reply(0x0023, 6, 0), false},
        {"inner length above the message", reply(0x0023, 397, 0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OpenTunnel t;
        t.channel.rawReply = row.message;
        TunnelPacket packet;
        // The sentinel shows that a refused reply leaves the packet untouched.
        packet.length = 0xFFFF;
        EXPECT_EQ(t.tunnel.receiveReply(&packet), row.ok);
        if (row.ok) {
            EXPECT_EQ(packet.code, 0x0006);
            EXPECT_EQ(packet.length, row.message[6] | (row.message[7] << 8));
        } else {
            EXPECT_EQ(packet.length, 0xFFFF);
        }
        // A refused reply ends the poll as a failure and stores nothing.
        if (!row.ok) {
            EXPECT_FALSE(t.tunnel.refill());
            EXPECT_EQ(t.tunnel.inputCount(), 0u);
        }
    }
}

TEST(SensorTunnel, Opening) {
    struct Row {
        const char* name;
        // Status 0 in a pass's second reply opens the tunnel. 19 and 8 lead to another pass, 21
        // and 22 end opening as a failure, and opening gives up after 25 passes. The last row
        // expects success when the first send of the second pass fails.
        std::vector<std::uint16_t> secondStatus;  // status of each pass's second reply (last repeated)
        std::function<bool(int)> failSend;
        bool ok;
        int passes;
    };
    const std::vector<Row> rows = {
        {"ready at once", {0}, nullptr, true, 1},
        {"not ready twice, then ready", {19, 8, 0}, nullptr, true, 3},
        {"cannot be opened (21)", {21}, nullptr, false, 1},
        {"cannot be opened (22) after a wait", {8, 22}, nullptr, false, 2},
        {"never ready", {19}, nullptr, false, 25},
        {"first pass fails", {0}, [](int n) { return n == 2; }, false, 1},
        {"a later pass fails", {19}, [](int n) { return n == 3; }, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        RecordingClock clock(&log);
        FakeChannel channel(&log);
        int requests = 0;
        channel.answer = [&](std::uint16_t code, const Bytes&) {
            // Only TunnelRead requests count. Odd counts are a pass's first request and even
            // counts its second; request 4, for example, is the second of pass index 1.
            if (code != SensorTunnel::TunnelRead) return FakeReply{};
            ++requests;
            const std::size_t pass = static_cast<std::size_t>((requests - 1) / 2);
            const bool second = requests % 2 == 0;
            return FakeReply{second ? row.secondStatus[std::min(pass, row.secondStatus.size() - 1)] : std::uint16_t{0}, {}};
        };
        channel.failSend = row.failSend;
        SensorTunnel tunnel;
        EXPECT_EQ(tunnel.open(&channel), row.ok);
        EXPECT_EQ(tunnel.isOpen(), row.ok);
        // Rounding up counts a pass whose second send never happened: 3 sends make 2 passes.
        EXPECT_EQ((channel.sends + 1) / 2, row.passes);
        if (row.failSend == nullptr) {
            // Each pass: reply after 100 ms, 1000 ms to settle, second reply after 100 ms.
            EXPECT_EQ(clock.now64(), 1200u * static_cast<unsigned>(row.passes));
            EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
                      (std::vector<std::string>{"send 00AD 0", "sleep 100", "recv", "sleep 1000", "send 00AD 0", "sleep 100"}));
        }
        // Control goes out only on an open tunnel.
        const int before = channel.sends;
        // On an open tunnel, control sends one TunnelControl request whose only data byte is the
        // argument.
        EXPECT_EQ(tunnel.control(0x0C), row.ok);
        EXPECT_EQ(channel.sends - before, row.ok ? 1 : 0);
        if (row.ok) {
            EXPECT_EQ(channel.requests.back().code, SensorTunnel::TunnelControl);
            EXPECT_EQ(channel.requests.back().data, Bytes{0x0C});
        }
    }
}

// A tunnel that was never opened refuses every operation. The log here receives only the clock's
// pauses, so an empty log proves that nothing paused.
TEST(SensorTunnel, ClosedTunnelSendsNothing) {
    std::vector<std::string> log;
    RecordingClock clock(&log);
    SensorTunnel tunnel;
    TunnelPacket packet;
    EXPECT_FALSE(tunnel.sendRequest(packet));
    EXPECT_FALSE(tunnel.receiveReply(&packet));
    EXPECT_FALSE(tunnel.control(0x0C));
    // The casts select the TunnelChannel and SecureChannel overloads of open in turn; both must
    // refuse null.
    EXPECT_FALSE(tunnel.open(static_cast<TunnelChannel*>(nullptr)));
    EXPECT_FALSE(tunnel.open(static_cast<SecureChannel*>(nullptr)));
    EXPECT_TRUE(log.empty());
}
