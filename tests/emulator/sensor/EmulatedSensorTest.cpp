// The emulated sensor driven through its tunnel by a small independent host
// (TestHost.h), on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestHost.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

namespace {

using emu::EmulatedSensor;
using emu::SensorFault;
using emu::Swipe;
using testhost::Bytes;
using testhost::Host;
using testsupport::hex;

struct Fixture : ::testing::Test {
    platform::ScopedVirtualClock clock{1000};
    emu::Trace trace;
    EmulatedSensor sensor{&trace};
    Host host{sensor};

    std::vector<std::uint32_t> storedSlots() {
        std::vector<std::uint32_t> out;
        auto list = host.transact(testhost::listRequest());
        EXPECT_GE(list.size(), 8u);
        if (list.size() < 8) return out;
        const std::uint32_t count = testhost::rd32(list, 4);
        std::size_t at = 8;
        for (std::uint32_t i = 0; i < count && at + 8 <= list.size(); ++i) {
            out.push_back(testhost::rd32(list, at));
            at += 8 + testhost::rd32(list, at + 4);
        }
        return out;
    }
    Bytes record(const std::string& name, std::uint8_t finger) {
        Bytes r = {1, finger, 0, 0, 7, 0, 0, 0};
        for (char c : std::string("20261214")) r.push_back(static_cast<std::uint8_t>(c));
        for (char c : name) r.push_back(static_cast<std::uint8_t>(c));
        r.push_back(0);
        return r;
    }
};

// Known answers: CRC-16/XMODEM of "123456789" and the documented sample frame (the
// list request with sequence 0), which the sensor must take and answer with sequence 0.
TEST_F(Fixture, KnownAnswersAndSampleFrame) {
    const std::string check = "123456789";
    EXPECT_EQ(testhost::crcXmodem(Bytes(check.begin(), check.end())), 0x31C3);
    const Bytes sample = hex("02 00 00 07 28 04 00 00 00 0D 10 03 FC 6A");
    EXPECT_EQ(testhost::frame(0, 0, testhost::whole(testhost::listRequest())), sample);

    sensor.setStrict(true);
    sensor.hostToSensor(sample.data(), sample.size());
    std::uint8_t buf[64];
    const std::size_t n = sensor.sensorToHost(buf, sizeof buf);
    testhost::StreamParser p;
    p.feed(Bytes(buf, buf + n));
    ASSERT_EQ(p.frames.size(), 1u);
    const auto& f = p.frames[0];
    EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.seq, 0);
    // Whole message of 8 bytes: status 0, the command echoed as a final reply, count 0.
    EXPECT_EQ(f.payload, hex("28 08 00  00 00 0d 12  00 00 00 00"));
    EXPECT_TRUE(sensor.violations().empty());
}

// Every byte the link must stuff travels stuffed both ways and comes back intact.
TEST_F(Fixture, StuffedBytesRoundTrip) {
    sensor.setStrict(true);
    ASSERT_TRUE(sensor.setSlot(4, 77, {}));
    const Bytes data = {0x02, 0x10, 0x11, 0x13, 0x12, 0x03, 0x00, 0xFF};
    auto r = host.transact(testhost::dataSetRequest(4, data));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(testhost::rawStatus(r), 0);
    auto list = host.transact(testhost::listRequest());
    ASSERT_EQ(list.size(), 8u + 8u + data.size());
    EXPECT_EQ(testhost::rd32(list, 8), 4u);
    EXPECT_EQ(Bytes(list.begin() + 16, list.end()), data);
    // On the wire from the sensor: no bare 0x11/0x13 and the pairs 10 03, 10 10, 10 12, 10 14.
    const auto frames = trace.entries(emu::TraceLayer::Frame);
    const auto& last = frames.back().bytes;
    EXPECT_EQ(frames.back().direction, emu::TraceDirection::DriveToHost);
    const std::string wire = testsupport::toHex(last);
    EXPECT_NE(wire.find("10 03 10 10 10 12 10 14 12 03 00 ff"), std::string::npos) << wire;
    EXPECT_TRUE(sensor.violations().empty());
}

// The command set as the application walks it, step by step with the raw statuses.
TEST_F(Fixture, CommandTable) {
    sensor.setStrict(true);
    sensor.setOptions([] { emu::SensorOptions o; o.slotCount = 2; o.strict = true; return o; }());
    sensor.setSwipeScript({{100, 5, 0}, {100, 5, 0}, {100, 5, 0}, {100, 6, 0}, {100, 6, 0}, {100, 6, 0},
                           {100, 7, 0}, {100, 7, 0}, {100, 7, 0}});
    Bytes block(32, 0);
    block[24] = 3;
    block[26] = 1;
    struct Step {
        const char* what;
        Bytes request;
        std::int16_t status;
        std::size_t replySize;   // 0: not checked
    };
    const Step steps[] = {
        {"search with nothing enrolled", testhost::searchRequest(), EmulatedSensor::kRawNoTemplate, 4},
        {"store with nothing enrolled", testhost::storeRequest(), EmulatedSensor::kRawNoTemplate, 4},
        {"read block 3", testhost::blockReadRequest(3), 0, 8 + 32},
        {"read block 4", testhost::blockReadRequest(4), EmulatedSensor::kRawNoBlock, 4},
        {"write block 3", testhost::blockWriteRequest(3, block), 0, 4},
        {"write block 3 of the wrong size", testhost::blockWriteRequest(3, Bytes(27, 0)), EmulatedSensor::kRawBadRequest, 4},
        {"enrol finger 5", testhost::enrolRequest(120000), 0, 8},
        {"search finger 5: not stored", testhost::searchRequest(), EmulatedSensor::kRawNoMatch, 4},
        {"store finger 5", testhost::storeRequest(), 0, 8},
        {"record for slot 0", testhost::dataSetRequest(0, record("Anna", 6)), 0, 4},
        {"record for empty slot 1", testhost::dataSetRequest(1, record("Anna", 6)), EmulatedSensor::kRawBadSlot, 4},
        {"record too long", testhost::dataSetRequest(0, Bytes(129, 1)), EmulatedSensor::kRawBadRequest, 4},
        {"enrol finger 6", testhost::enrolRequest(120000), 0, 8},
        {"store finger 6", testhost::storeRequest(), 0, 8},
        {"enrol finger 7", testhost::enrolRequest(120000), 0, 8},
        {"search finger 7", testhost::searchRequest(), EmulatedSensor::kRawNoMatch, 4},
        {"store finger 7: full", testhost::storeRequest(), EmulatedSensor::kRawMemoryFull, 4},
        {"delete slot 1", testhost::deleteRequest(1), 0, 4},
        {"delete slot 1 again", testhost::deleteRequest(1), EmulatedSensor::kRawBadSlot, 4},
        {"delete slot 9 (beyond)", testhost::deleteRequest(9), EmulatedSensor::kRawBadSlot, 4},
        {"store finger 7 into freed slot", testhost::storeRequest(), 0, 8},
        {"unknown command", testhost::request(0x0301), EmulatedSensor::kRawUnknownCommand, 4},
        {"list with a stray field", testhost::request(0x020D, {0}), EmulatedSensor::kRawBadRequest, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto r = host.transact(s.request);
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(testhost::rawStatus(r), s.status);
        if (s.replySize) { EXPECT_EQ(r.size(), s.replySize); }
    }
    EXPECT_EQ(sensor.dataBlock(), block);
    const auto slots = sensor.templateSlots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].finger, 5u);
    EXPECT_EQ(slots[0].data, record("Anna", 6));
    EXPECT_EQ(slots[1].finger, 7u);
    EXPECT_EQ(storedSlots(), (std::vector<std::uint32_t>{0, 1}));

    // Enrolling a stored finger again: the search finds its slot, and with 0x0400 its data.
    sensor.setSwipeScript({{100, 5, 0}, {100, 5, 0}, {100, 5, 0}});
    ASSERT_EQ(testhost::rawStatus(host.transact(testhost::enrolRequest(120000))), 0);
    Bytes search = testhost::searchRequest();
    search[20] = 0x00;
    search[21] = 0x04;
    auto found = host.transact(search);
    ASSERT_EQ(found.size(), 16u + 4u + record("Anna", 6).size());
    EXPECT_EQ(testhost::rawStatus(found), 0);
    EXPECT_EQ(testhost::rd32(found, 4), 0u);
    EXPECT_EQ(Bytes(found.begin() + 20, found.end()), record("Anna", 6));
    EXPECT_TRUE(sensor.violations().empty()) << sensor.violations().front();
}

// Enrolment on the virtual clock: what the swipes and the host's answers lead to.
TEST_F(Fixture, EnrolmentOutcomes) {
    struct Case {
        const char* what;
        std::vector<Swipe> script;
        int stopAtPrompt;            // answer 0 to the n-th prompt (1-based), 0 never
        std::int16_t status;
        std::vector<std::uint32_t> promptsStart;   // the first prompts, in order
    };
    const Case cases[] = {
        {"three good swipes", {{300, 1, 0}, {300, 1, 0}, {300, 1, 0}}, 0, 0,
         {12, 33, 0, 13, 33, 0, 14, 33, 0, 32, 25}},
        {"a failed swipe reported, then good ones", {{300, 1, 0}, {300, 1, 5}, {300, 1, 0}, {300, 1, 0}}, 0, 0,
         {12, 33, 0, 13, 33, 5, 33, 0, 14, 33, 0, 32, 25}},
        {"three different fingers", {{300, 1, 0}, {300, 2, 0}, {300, 3, 0}}, 0, EmulatedSensor::kRawFingersDiffer,
         {12, 33, 0, 13, 33, 0, 14, 33, 0, 32, 26}},
        {"the host stops at the second prompt", {{300, 1, 0}, {300, 1, 0}, {300, 1, 0}}, 2, EmulatedSensor::kRawStopped,
         {12, 33}},
        {"no swipe at all", {}, 0, EmulatedSensor::kRawTimeout, {12, 12, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedSensor s;
        Host h(s);
        s.setSwipeScript(c.script);
        int n = 0;
        h.onPrompt = [&](std::uint32_t) { return static_cast<std::uint8_t>(++n == c.stopAtPrompt ? 0 : 1); };
        const std::uint32_t t0 = platform::ClockMs();
        auto r = h.transact(testhost::enrolRequest(120000));
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(testhost::rawStatus(r), c.status);
        ASSERT_GE(h.prompts.size(), c.promptsStart.size());
        EXPECT_EQ(std::vector<std::uint32_t>(h.prompts.begin(), h.prompts.begin() + static_cast<std::ptrdiff_t>(c.promptsStart.size())),
                  c.promptsStart);
        EXPECT_FALSE(s.enrolling());
        EXPECT_EQ(s.pendingTemplate().has_value(), c.status == 0);
        if (c.status == 0) { EXPECT_EQ(testhost::rd32(r, 4), c.script.size()); }   // swipes it took
        if (c.status == EmulatedSensor::kRawTimeout) {
            const std::uint32_t elapsed = platform::ClockMs() - t0;
            EXPECT_GE(elapsed, 120000u);
            EXPECT_LT(elapsed, 125000u);
            // Asked again at least once per second of waiting, so a stop arrives soon.
            EXPECT_GE(h.prompts.size(), 100u);
        }
    }
}

// While the sensor waits for a swipe, the host is kept polling (bit 8) and a stop given
// to a repeated prompt ends the enrolment within about a second.
TEST_F(Fixture, WaitingKeepsHostPollingAndStopArrivesSoon) {
    bool stop = false;
    std::uint32_t stoppedAt = 0;
    host.onPrompt = [&](std::uint32_t) {
        if (platform::ClockMs() > 11000 && !stop) {
            stop = true;
            stoppedAt = platform::ClockMs();
        }
        return static_cast<std::uint8_t>(stop ? 0 : 1);
    };
    auto r = host.transact(testhost::enrolRequest(120000));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(testhost::rawStatus(r), EmulatedSensor::kRawStopped);
    EXPECT_LT(platform::ClockMs() - stoppedAt, 2000u);
    const auto keep = std::count(host.statuses.begin(), host.statuses.end(), 0x0106);
    EXPECT_GT(keep, 50);
    EXPECT_FALSE(sensor.enrolling());
}

// A new command in the middle of an enrolment ends it; the command runs normally.
TEST_F(Fixture, NewCommandAbortsEnrolment) {
    auto first = host.exchange(testhost::whole(testhost::enrolRequest(120000)));
    ASSERT_TRUE(first);
    ASSERT_TRUE(sensor.enrolling());
    auto list = host.transact(testhost::listRequest());
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(testhost::rawStatus(list), 0);
    EXPECT_FALSE(sensor.enrolling());
}

// Replies longer than the part size come as MsgFirst / MsgMore / MsgLast, driven by MsgNext.
TEST_F(Fixture, MultiPartReply) {
    emu::SensorOptions o;
    o.partSize = 16;
    o.strict = true;
    sensor.setOptions(o);
    for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(sensor.setSlot(i * 2, 100 + i, record("User" + std::to_string(i), i)));
    auto list = host.transact(testhost::listRequest());
    Bytes expected = {0, 0, 0x0D, 0x12, 3, 0, 0, 0};
    for (unsigned i = 0; i < 3; ++i) {
        testhost::le32(expected, i * 2);
        const Bytes rec = record("User" + std::to_string(i), static_cast<std::uint8_t>(i));
        testhost::le32(expected, static_cast<std::uint32_t>(rec.size()));
        expected.insert(expected.end(), rec.begin(), rec.end());
    }
    EXPECT_EQ(list, expected);
    // Parts as sent: first with the whole total, then more, the last one last.
    std::vector<std::uint8_t> types;
    for (const auto& e : trace.entries(emu::TraceLayer::Frame)) {
        if (e.direction != emu::TraceDirection::DriveToHost) continue;
        testhost::StreamParser p;
        p.feed(e.bytes);
        ASSERT_EQ(p.frames.size(), 1u);
        types.push_back(p.frames[0].payload[0] & 0x1C);
        if (types.size() == 1) { EXPECT_EQ(p.frames[0].payload[1] | (p.frames[0].payload[2] << 8), expected.size()); }
    }
    const std::size_t parts = (expected.size() + 15) / 16;
    ASSERT_EQ(types.size(), parts);
    EXPECT_EQ(types.front(), 12);
    EXPECT_EQ(types.back(), 0);
    for (std::size_t i = 1; i + 1 < parts; ++i) EXPECT_EQ(types[i], 4);
    EXPECT_TRUE(sensor.violations().empty());
}

// A resent request is answered from the cache: store runs once, one slot is used.
TEST_F(Fixture, ResendAnsweredFromCacheNotRunTwice) {
    sensor.setSwipeScript({{100, 9, 0}, {100, 9, 0}, {100, 9, 0}});
    ASSERT_EQ(testhost::rawStatus(host.transact(testhost::enrolRequest(120000))), 0);
    sensor.injectFault(SensorFault::DropReply);
    const std::uint8_t storeSeq = host.seq;
    auto r = host.transact(testhost::storeRequest());
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(testhost::rawStatus(r), 0);
    EXPECT_EQ(testhost::rd32(r, 4), 0u);
    EXPECT_EQ(sensor.commandsExecuted(EmulatedSensor::kCmdStore), 1u);
    EXPECT_EQ(storedSlots(), std::vector<std::uint32_t>{0});
    // Two host data frames with the same sequence went out.
    int storeFrames = 0;
    const Bytes storeFrame = testhost::frame(0, storeSeq, testhost::whole(testhost::storeRequest()));
    for (const auto& e : trace.entries(emu::TraceLayer::Frame))
        if (e.direction == emu::TraceDirection::HostToDrive && e.bytes == storeFrame) ++storeFrames;
    EXPECT_EQ(storeFrames, 2);
}

// The same frame again is a resend only shortly after the first and within one
// connection; later, or once a new connection began (the tunnel's opening poll), it is a
// new request. A control byte does not end the connection.
TEST_F(Fixture, ResendWindow) {
    enum Between { Nothing, ControlByte, OpeningPoll };
    struct Case {
        std::uint32_t gapMs;
        Between between;
        std::size_t runs;
    };
    const Case cases[] = {{2000, Nothing, 1},    {9000, Nothing, 1},    {11000, Nothing, 2},
                          {100, ControlByte, 1}, {100, OpeningPoll, 2}, {2000, OpeningPoll, 2}};
    const Bytes f = testhost::frame(0, 0, testhost::whole(testhost::listRequest()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gapMs);
        EmulatedSensor s;
        std::uint8_t buf[64];
        s.hostToSensor(f.data(), f.size());
        const std::size_t first = s.sensorToHost(buf, sizeof buf);
        const Bytes reply(buf, buf + first);
        clock->advance(c.gapMs);
        if (c.between == ControlByte) {
            const std::uint8_t normal = 12;
            s.handle(EmulatedSensor::kTunnelControl, &normal, 1);
        }
        if (c.between == OpeningPoll) {
            EXPECT_TRUE(s.handle(EmulatedSensor::kTunnelRead, nullptr, 0).data.empty());
        }
        s.hostToSensor(f.data(), f.size());
        const std::size_t second = s.sensorToHost(buf, sizeof buf);
        EXPECT_EQ(Bytes(buf, buf + second), reply);
        EXPECT_EQ(s.commandsExecuted(EmulatedSensor::kCmdList), c.runs);
    }
}

// The host keeps its link sequence for as long as its sensor connection lasts, control
// bytes included, and starts again at 0 only with a new connection (opened through the
// tunnel). Strict mode follows it: a correct host is never flagged, and a host that
// starts again at 0 within one connection is. Every request runs: none is taken for a
// resend of the connection before.
TEST_F(Fixture, TheSequenceBelongsToTheHostsConnection) {
    enum Step { Command, ControlByte, NewConnection, ZeroWithinConnection };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* finding;   // null: no violation
    } cases[] = {
        {"commands around a control byte", {Command, Command, ControlByte, Command, Command}, nullptr},
        {"a new connection after a control byte", {Command, Command, ControlByte, NewConnection, Command}, nullptr},
        {"a new connection without a control byte", {Command, Command, Command, NewConnection, Command, Command}, nullptr},
        {"a new connection repeating the last request", {Command, ControlByte, NewConnection, Command}, nullptr},
        {"sixteen commands: the sequence wraps", std::vector<Step>(17, Command), nullptr},
        {"0 again after a control byte", {Command, Command, ControlByte, ZeroWithinConnection, Command},
         "sequence 0, expected 2"},
        {"0 again within a connection", {Command, Command, Command, ZeroWithinConnection, Command},
         "sequence 0, expected 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedSensor s;
        s.setStrict(true);
        Host h(s);
        std::size_t commands = 0;
        for (const Step step : c.steps) {
            const std::uint8_t normal = 12;
            switch (step) {
                case Command:
                    ASSERT_EQ(h.transact(testhost::listRequest()).size(), 8u);
                    ++commands;
                    break;
                case ControlByte: s.handle(EmulatedSensor::kTunnelControl, &normal, 1); break;
                case NewConnection: h.open(); break;
                case ZeroWithinConnection: h.seq = 0; break;
            }
        }
        EXPECT_EQ(s.commandsExecuted(EmulatedSensor::kCmdList), commands);
        const auto v = s.violations();
        if (!c.finding) {
            EXPECT_TRUE(v.empty()) << v.front();
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_NE(v.front().find(c.finding), std::string::npos) << v.front();
        }
    }
}

// A reply the host reads whole with another sequence, a bad link prefix or an unknown
// frame kind fails its exchange and closes its link: the host's next data frame must be a
// new connection's first, at sequence 0. A new connection that keeps the old numbering (the
// failed request's sequence, or the one after it) is named as such, a frame with no new
// connection as that; a reply broken on the way is asked for again and closes nothing.
TEST_F(Fixture, AfterTheLinkWasClosed) {
    enum Next { NewConnection, NoNewConnection, LongSilence };
    struct Case {
        const char* what;
        std::vector<SensorFault> faults;   // on the reply to request 1
        Next next;
        std::uint8_t sequence;             // of the host's next request
        const char* finding;               // null: no violation
    } cases[] = {
        {"unknown kind, new connection at 0", {SensorFault::UnknownKind}, NewConnection, 0, nullptr},
        {"unknown kind, new connection with the failed request's sequence", {SensorFault::UnknownKind}, NewConnection,
         1, "new connection after the link was closed kept the old numbering: sequence 1, expected 0"},
        {"unknown kind, new connection with the sequence after it", {SensorFault::UnknownKind}, NewConnection, 2,
         "new connection after the link was closed kept the old numbering: sequence 2, expected 0"},
        {"another sequence, new connection with the sequence after it", {SensorFault::WrongSequence}, NewConnection,
         2, "kept the old numbering: sequence 2, expected 0"},
        {"bad prefix, new connection with the sequence after it", {SensorFault::BadPrefix}, NewConnection, 2,
         "kept the old numbering: sequence 2, expected 0"},
        {"unknown kind, silence, then the sequence after it", {SensorFault::UnknownKind}, LongSilence, 2,
         "kept the old numbering: sequence 2, expected 0"},
        {"unknown kind, silence, then 0", {SensorFault::UnknownKind}, LongSilence, 0, nullptr},
        {"unknown kind, no new connection, the sequence after it", {SensorFault::UnknownKind}, NoNewConnection, 2,
         "data frame after the link was closed, with no new connection"},
        {"unknown kind, no new connection, 0", {SensorFault::UnknownKind}, NoNewConnection, 0,
         "data frame after the link was closed, with no new connection"},
        {"unknown kind, no new connection, the failed request again", {SensorFault::UnknownKind}, NoNewConnection, 1,
         "data frame after the link was closed, with no new connection"},
        {"unknown kind with a wrong CRC: asked for again, the link goes on",
         {SensorFault::UnknownKind, SensorFault::CorruptCrc}, NoNewConnection, 2, nullptr},
        {"unknown kind cut short: asked for again, the link goes on",
         {SensorFault::UnknownKind, SensorFault::TruncatedFrame}, NoNewConnection, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedSensor s;
        s.setStrict(true);
        Host h(s);
        ASSERT_EQ(h.transact(testhost::listRequest()).size(), 8u);
        for (const SensorFault f : c.faults) s.injectFault(f);
        std::string failure;
        const bool closes = c.faults.size() == 1;
        EXPECT_EQ(h.transact(testhost::listRequest(), &failure).empty(), closes) << failure;
        if (c.next == NewConnection) h.open();
        if (c.next == LongSilence) clock->advance(11000);
        h.seq = c.sequence;
        const Bytes reply = h.transact(testhost::listRequest());
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(testhost::rawStatus(reply), 0);
        const auto v = s.violations();
        std::string named;
        for (const auto& text : v) named += text + "\n";
        if (!c.finding) {
            EXPECT_TRUE(v.empty()) << named;
        } else {
            EXPECT_EQ(v.size(), 1u) << named;
            EXPECT_TRUE(!v.empty() && v.front().find(c.finding) != std::string::npos) << named;
        }
    }
}

// Garbage and a frame cut short by a new start byte: the sensor resynchronises on the
// start byte and answers the one whole frame; strict mode names both faults.
TEST_F(Fixture, ResyncAfterGarbage) {
    sensor.setStrict(true);
    Bytes stream = {0x55, 0x13, 0x00};
    const Bytes good = testhost::frame(0, 0, testhost::whole(testhost::listRequest()));
    stream.insert(stream.end(), good.begin(), good.begin() + 5);   // cut short
    stream.insert(stream.end(), good.begin(), good.end());
    sensor.hostToSensor(stream.data(), stream.size());
    std::uint8_t buf[256];
    const std::size_t n = sensor.sensorToHost(buf, sizeof buf);
    testhost::StreamParser p;
    p.feed(Bytes(buf, buf + n));
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].kind, 0);
    EXPECT_EQ(sensor.commandsExecuted(EmulatedSensor::kCmdList), 1u);
    const auto v = sensor.violations();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NE(v[0].find("garbage"), std::string::npos);
    EXPECT_NE(v[1].find("cut short"), std::string::npos);
}

// A broken host frame (wrong CRC, or cut off before the host polls) gets FrameRetry and
// is not run; the host's resend is.
TEST_F(Fixture, BrokenHostFrameGetsRetry) {
    Bytes bad = testhost::frame(0, 0, testhost::whole(testhost::storeRequest()));
    bad[4] ^= 0x40;   // the prefix byte 0x28 becomes 0x68: the CRC no longer matches
    Bytes cut = testhost::frame(0, 0, testhost::whole(testhost::listRequest()));
    cut.resize(6);
    for (const Bytes& broken : {bad, cut}) {
        EmulatedSensor s;
        s.setStrict(true);
        s.hostToSensor(broken.data(), broken.size());
        std::uint8_t buf[64];
        testhost::StreamParser p;
        p.feed(Bytes(buf, buf + s.sensorToHost(buf, sizeof buf)));
        ASSERT_EQ(p.frames.size(), 1u);
        EXPECT_EQ(p.frames[0].kind, 2);
        EXPECT_EQ(p.frames[0].payload, Bytes({0, 0}));
        EXPECT_EQ(s.commandsExecuted(EmulatedSensor::kCmdStore) + s.commandsExecuted(EmulatedSensor::kCmdList), 0u);
        EXPECT_EQ(s.violations().size(), 1u);
    }
}

// Link faults on demand, as the host sees them.
TEST_F(Fixture, LinkFaults) {
    struct Case {
        SensorFault fault;
        unsigned count;
        const char* failure;          // what the test host reports; "" when it recovers
        std::vector<std::uint8_t> controlKinds;   // non-data frames the sensor sent
    };
    const Case cases[] = {
        {SensorFault::CorruptCrc, 2, "", {}},
        {SensorFault::AckRequest, 1, "", {8}},
        {SensorFault::Query, 1, "", {11}},
        {SensorFault::Retry, 3, "", {2, 2, 2}},
        {SensorFault::TruncatedFrame, 1, "", {}},
        {SensorFault::GarbageBeforeStart, 1, "", {}},
        {SensorFault::DropReply, 1, "", {}},
        {SensorFault::WrongSequence, 1, "wrong sequence", {}},
        {SensorFault::BadPrefix, 1, "bad prefix", {}},
        {SensorFault::UnknownKind, 1, "unknown kind", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(emu::toString(c.fault));
        EmulatedSensor s;
        s.setStrict(true);
        Host h(s);
        s.injectFault(c.fault, c.count);
        std::string failure;
        auto r = h.transact(testhost::listRequest(), &failure);
        EXPECT_EQ(failure, c.failure);
        if (!*c.failure) {
            ASSERT_EQ(r.size(), 8u);
            EXPECT_EQ(testhost::rawStatus(r), 0);
        }
        std::vector<std::uint8_t> kinds;
        for (const auto& f : h.controlFrames) kinds.push_back(f.kind);
        if (c.fault != SensorFault::UnknownKind) { EXPECT_EQ(kinds, c.controlKinds); }
        if (c.fault == SensorFault::GarbageBeforeStart) { EXPECT_EQ(h.garbageSeen(), 7u); }
        if (c.fault == SensorFault::Query) { EXPECT_EQ(h.controlFrames[0].payload.size(), 6u); }
        EXPECT_EQ(s.armedFaults(c.fault), 0u);
        EXPECT_EQ(s.commandsExecuted(EmulatedSensor::kCmdList), 1u);
        EXPECT_TRUE(s.violations().empty()) << s.violations().front();
    }
}

// Faults in the reply's message: the forms the host must refuse.
TEST_F(Fixture, MessageFaults) {
    for (unsigned i = 0; i < 10; ++i) ASSERT_TRUE(sensor.setSlot(i, i + 1, Bytes(100, 0x10)));
    sensor.injectFault(SensorFault::ShortReply);
    auto shortPayload = host.exchange(testhost::whole(testhost::blockReadRequest(3)));
    ASSERT_TRUE(shortPayload);
    const std::size_t total = (*shortPayload)[1] | ((*shortPayload)[2] << 8);
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(shortPayload->size() - 3, 20u);

    sensor.injectFault(SensorFault::OversizedMultiPart);
    auto first = host.exchange(testhost::whole(testhost::listRequest()));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0] & 0x1C, 12);
    EXPECT_EQ((*first)[1] | ((*first)[2] << 8), 3000);
    auto rest = host.exchange(Bytes{0x30});
    ASSERT_TRUE(rest);
    EXPECT_EQ((*rest)[0] & 0x1C, 0);
    EXPECT_EQ(first->size() - 3 + rest->size() - 1, 3000u);

    sensor.setSwipeScript({{100, 1, 0}});
    sensor.injectFault(SensorFault::HostileCallbackLength);
    auto cb = host.exchange(testhost::whole(testhost::enrolRequest(120000)));
    ASSERT_TRUE(cb);
    ASSERT_GE(cb->size(), 3u + 17u);
    EXPECT_EQ(testhost::rd32(Bytes(cb->begin() + 3, cb->end()), 12), 0xFFFFFF00u);

    // Injected raw status for one run of a command only.
    sensor.injectStatus(EmulatedSensor::kCmdList, -1057);
    EXPECT_EQ(testhost::rawStatus(host.transact(testhost::listRequest())), -1057);
    EXPECT_EQ(testhost::rawStatus(host.transact(testhost::listRequest())), 0);

    // A refused command, whichever comes next: not run, answered with the bad-request
    // status alone; the one after it runs again.
    sensor.injectFault(SensorFault::RefuseCommand);
    EXPECT_EQ(sensor.armedFaults(SensorFault::RefuseCommand), 1u);
    const std::size_t deletes = sensor.commandsExecuted(EmulatedSensor::kCmdDelete);
    const Bytes refused = host.transact(testhost::request(EmulatedSensor::kCmdDelete, {2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(testhost::rawStatus(refused), EmulatedSensor::kRawBadRequest);
    EXPECT_EQ(refused.size(), 4u);
    EXPECT_EQ(sensor.armedFaults(SensorFault::RefuseCommand), 0u);
    EXPECT_EQ(sensor.commandsExecuted(EmulatedSensor::kCmdDelete), deletes + 1);
    EXPECT_TRUE(sensor.templateSlots()[2].used);
    EXPECT_EQ(testhost::rawStatus(host.transact(testhost::request(EmulatedSensor::kCmdDelete, {2, 0, 0, 0, 0, 0}))), 0);
    EXPECT_FALSE(sensor.templateSlots()[2].used);
}

// The tunnel: opening statuses, poll status bits, the refill cap and clean replies to
// writes and control bytes.
TEST_F(Fixture, TunnelStatuses) {
    struct Case {
        unsigned notReady;
        std::uint16_t notReadyStatus;
        std::uint16_t cannotOpen;
        std::vector<std::uint16_t> expected;
    };
    const Case cases[] = {
        {0, 19, 0, {6, 6}},
        {3, 19, 0, {19, 19, 19, 6}},
        {2, 8, 0, {8, 8, 6}},
        {0, 19, 21, {21, 21, 21}},
        {0, 19, 22, {22, 22}},
    };
    for (const auto& c : cases) {
        EmulatedSensor s;
        s.setOpening(c.notReady, c.notReadyStatus);
        s.setCannotOpen(c.cannotOpen);
        std::vector<std::uint16_t> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            auto r = s.handle(EmulatedSensor::kTunnelRead, nullptr, 0);
            got.push_back(r.status);
            EXPECT_TRUE(r.data.empty());
        }
        EXPECT_EQ(got, c.expected);
    }

    const std::uint8_t oversized[385] = {};
    EXPECT_EQ(sensor.handle(EmulatedSensor::kTunnelWrite, oversized, sizeof oversized).status, EmulatedSensor::kStatusRejected);
    EXPECT_EQ(sensor.handle(0x00AC, nullptr, 0).status, EmulatedSensor::kStatusRejected);
    const std::uint8_t twelve = 12;
    EXPECT_EQ(sensor.handle(EmulatedSensor::kTunnelControl, &twelve, 1).status, 0);
    EXPECT_EQ(sensor.controlBytes(), Bytes{12});

    // Three large replies pending at once: each refill stops at 3840 bytes, each poll
    // reply carries at most 384, and the bytes arrive whole and in order.
    for (unsigned i = 0; i < 10; ++i) ASSERT_TRUE(sensor.setSlot(i, i + 1, Bytes(128, 0x10)));
    Bytes requests;
    for (std::uint8_t seq = 0; seq < 3; ++seq) {
        const Bytes f = testhost::frame(0, seq, testhost::whole(testhost::listRequest()));
        requests.insert(requests.end(), f.begin(), f.end());
    }
    host.sendRaw(requests);
    auto cr = sensor.handle(EmulatedSensor::kTunnelControl, &twelve, 1);
    EXPECT_TRUE(cr.data.empty());
    EXPECT_FALSE(host.sensorBytesInWriteReply);
    testhost::StreamParser p;
    std::size_t refills = 0;
    while (p.frames.size() < 3 && refills < 10) {
        p.feed(host.refill());
        ++refills;
    }
    ASSERT_EQ(p.frames.size(), 3u);
    EXPECT_GE(refills, 2u);
    EXPECT_LE(host.maxRefill, EmulatedSensor::kRefillCap);
    EXPECT_EQ(host.maxRefill, EmulatedSensor::kRefillCap);
    for (const auto& f : p.frames) {
        EXPECT_TRUE(f.crcOk);
        EXPECT_EQ(f.payload.size(), 3u + 8u + 10u * (8u + 128u));
    }
    EXPECT_EQ(p.garbage, 0u);
}

// A host that keeps asking for the last frame again without ever fetching the bytes
// cannot make the sensor's queue grow without end.
TEST_F(Fixture, PendingBytesAreBounded) {
    for (unsigned i = 0; i < 10; ++i) ASSERT_TRUE(sensor.setSlot(i, i + 1, Bytes(128, 0x10)));
    Bytes stream = testhost::frame(0, 0, testhost::whole(testhost::listRequest()));
    const Bytes retry = testhost::frame(2, 0, {0, 0});
    for (int i = 0; i < 100; ++i) stream.insert(stream.end(), retry.begin(), retry.end());
    sensor.hostToSensor(stream.data(), stream.size());
    std::vector<std::uint8_t> all(200000);
    const std::size_t n = sensor.sensorToHost(all.data(), all.size());
    EXPECT_LE(n, 65536u);
    EXPECT_GT(n, 60000u);
    testhost::StreamParser p;
    p.feed(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_TRUE(p.pending.empty());   // whole frames only
}

// State survives a save and load; damaged state is refused and changes nothing.
TEST_F(Fixture, SaveAndLoadState) {
    ASSERT_TRUE(sensor.setSlot(0, 41, record("Anna", 1)));
    ASSERT_TRUE(sensor.setSlot(7, 42, {}));
    Bytes block(32, 0xA5);
    ASSERT_EQ(testhost::rawStatus(host.transact(testhost::blockWriteRequest(3, block))), 0);
    const auto saved = sensor.saveState();

    EmulatedSensor other;
    ASSERT_TRUE(other.loadState(saved));
    EXPECT_EQ(other.saveState(), saved);
    EXPECT_EQ(other.dataBlock(), block);
    const auto slots = other.templateSlots();
    EXPECT_EQ(slots[0].finger, 41u);
    EXPECT_EQ(slots[0].data, record("Anna", 1));
    EXPECT_TRUE(slots[7].used);
    EXPECT_FALSE(slots[6].used);
    const std::string dump = other.dump();
    EXPECT_NE(dump.find("name \"Anna\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("slot 7: finger 42"), std::string::npos) << dump;

    EmulatedSensor fresh;
    const auto before = fresh.saveState();
    for (std::size_t cut = 0; cut < saved.size(); ++cut)
        EXPECT_FALSE(fresh.loadState(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    Bytes longer = saved;
    longer.push_back(0);
    Bytes badUsed = saved;
    badUsed[7] = 2;
    Bytes badMagic = saved;
    badMagic[0] = 'X';
    Bytes hugeSlot = saved;
    hugeSlot[13] = 0xFF;   // slot 0 data length, high byte
    for (const Bytes& bad : {longer, badUsed, badMagic, hugeSlot}) EXPECT_FALSE(fresh.loadState(bad));
    EXPECT_EQ(fresh.saveState(), before);
}

// Strict mode names the host frames that break the link's rules; each case is one frame
// sent after a clean exchange.
TEST_F(Fixture, StrictModeFlagsHostFrames) {
    auto withHeader = [](std::uint8_t h0, std::uint8_t h1, const Bytes& payload) {
        Bytes body = {h0, static_cast<std::uint8_t>(h1 | (payload.size() >> 8)), static_cast<std::uint8_t>(payload.size())};
        body.insert(body.end(), payload.begin(), payload.end());
        const std::uint16_t crc = testhost::crcXmodem(body);
        body.push_back(static_cast<std::uint8_t>(crc));
        body.push_back(static_cast<std::uint8_t>(crc >> 8));
        Bytes out = {0x02};
        for (std::uint8_t b : body) {
            if (b == 0x02 || b == 0x10 || b == 0x11 || b == 0x13) {
                out.push_back(0x10);
                out.push_back(b == 0x10 ? 0x10 : static_cast<std::uint8_t>(b + 1));
            } else {
                out.push_back(b);
            }
        }
        return out;
    };
    // FrameAck with its kind byte 0x09 sent as 10 0a, which nothing asks for.
    Bytes needless = testhost::frame(9, 0, {});
    needless.erase(needless.begin() + 1);
    needless.insert(needless.begin() + 1, {0x10, 0x0A});
    const Bytes list = testhost::whole(testhost::listRequest());
    struct Case {
        const char* what;
        Bytes frame;
        const char* finding;
    };
    const Case cases[] = {
        {"kind with high bits", withHeader(0x40, 0x10, Bytes{0x28, 4, 0, 0, 0, 0x0D, 0x0C}), "high bits"},
        {"bit 3 of the sequence byte", withHeader(0x00, 0x18, Bytes{0x28, 4, 0, 0, 0, 0x0D, 0x0C}), "bit 3"},
        {"wrong sequence", testhost::frame(0, 5, list), "sequence 5, expected 1"},
        {"needless escape", needless, "needless escape 10 0a"},
        {"FrameAck unasked", testhost::frame(9, 0, {}), "without an acknowledgement request"},
        {"FrameQuery answer unasked", testhost::frame(11, 0, {0}), "without a query"},
        {"FrameRetry with a sequence", testhost::frame(2, 3, {0, 0}), "FrameRetry not sequence 0"},
        {"MsgNext with nothing under way", testhost::frame(0, 1, {0x30}), "no multi-part"},
        {"MsgNext with bytes", testhost::frame(0, 1, {0x30, 1}), "MsgNext with message bytes"},
        {"whole message total wrong", testhost::frame(0, 1, {0x28, 9, 0, 0, 0, 0x0D, 0x02}), "total length"},
        {"unknown kind", testhost::frame(6, 0, {}), "kind 6"},
        {"callback answer unasked", testhost::frame(0, 1, testhost::whole({0, 0, 0, 0x30, 1})), "no prompt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedSensor s;
        s.setStrict(true);
        Host h(s);
        ASSERT_EQ(h.transact(testhost::listRequest()).size(), 8u);
        ASSERT_TRUE(s.violations().empty());
        s.hostToSensor(c.frame.data(), c.frame.size());
        std::uint8_t buf[64];
        s.sensorToHost(buf, sizeof buf);
        const auto v = s.violations();
        ASSERT_FALSE(v.empty());
        bool named = false;
        for (const auto& x : v) named = named || x.find(c.finding) != std::string::npos;
        EXPECT_TRUE(named) << v.front();
    }
}

// The swipe script as the emulator program's text: good forms and refused ones.
TEST(SwipeScriptText, ParsesAndRefuses) {
    const auto good = emu::parseSwipeScript(" 500:1, 800:1:28 400:2,\t0:4294967295:255 ");
    ASSERT_TRUE(good);
    ASSERT_EQ(good->size(), 4u);
    EXPECT_EQ((*good)[1].delayMs, 800u);
    EXPECT_EQ((*good)[1].finger, 1u);
    EXPECT_EQ((*good)[1].quality, 28);
    EXPECT_EQ((*good)[2].finger, 2u);
    EXPECT_EQ((*good)[2].quality, 0);
    EXPECT_EQ((*good)[3].finger, 4294967295u);
    ASSERT_TRUE(emu::parseSwipeScript(""));
    EXPECT_TRUE(emu::parseSwipeScript("")->empty());
    for (const char* bad : {"500", "500:", ":1", "500:1:", "500:1:256", "500:4294967296", "5x:1", "500:1;600:1",
                            "500:1:2:3", "-5:1", "99999999999:1"})
        EXPECT_FALSE(emu::parseSwipeScript(bad)) << bad;
    std::string many;
    for (int k = 0; k < 1001; ++k) many += "1:1,";
    EXPECT_FALSE(emu::parseSwipeScript(many));
}

// Every tunnel packet and link frame is traced in both directions.
TEST_F(Fixture, TraceCoversBothLayersAndDirections) {
    ASSERT_EQ(host.transact(testhost::listRequest()).size(), 8u);
    int seen[2][2] = {};
    for (const auto& e : trace.entries()) {
        const int layer = e.layer == emu::TraceLayer::Tunnel ? 0 : e.layer == emu::TraceLayer::Frame ? 1 : -1;
        ASSERT_GE(layer, 0);
        ++seen[layer][e.direction == emu::TraceDirection::HostToDrive ? 0 : 1];
    }
    EXPECT_GT(seen[0][0], 0);
    EXPECT_EQ(seen[0][0], seen[0][1]);   // one reply per request
    EXPECT_EQ(seen[1][0], 1);
    EXPECT_EQ(seen[1][1], 1);
    const auto frames = trace.entries(emu::TraceLayer::Frame);
    EXPECT_EQ(frames[0].bytes, testhost::frame(0, 0, testhost::whole(testhost::listRequest())));
}

}  // namespace
