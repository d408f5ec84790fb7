// The sensor commands against the emulated sensor: first over its byte stream directly
// (the link and the commands alone), then through the tunnel, the secure channel and the
// emulated controller. All waits run on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "drive/channel/SecureChannel.h"
#include "drive/sensor/SensorCommands.h"
#include "drive/sensor/SensorLink.h"
#include "drive/sensor/SensorTunnel.h"
#include "emulator/controller/Controller.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "platform/Clock.h"
#include "support/ThroughTheDrive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ThroughTheDrive;

// Real time spent by one test, read through the seam's real source: the protocol's
// waits are virtual, so a whole road must stay well under a second.
class RealTimeBudget {
public:
    // The budget is always declared before the ScopedVirtualClock in a test, so it is built first
    // and destroyed last: both of its readings come from the real source, and the check runs after
    // the clock and the emulator are gone.
    explicit RealTimeBudget(std::uint32_t ms) : budget_(ms), start_(real_.nowMs()) {}
    // Fails the test at scope end if the real time spent reached the budget. The difference is
    // cast to 32 bits, so it is still right if the counter wraps between the two readings.
    ~RealTimeBudget() { EXPECT_LT(static_cast<std::uint32_t>(real_.nowMs() - start_), budget_); }

private:
    // Must be declared before start_, because start_ is filled from real_.nowMs() in the
    // initialiser list and members are built in declaration order.
    platform::RealTimeSource real_;
    std::uint32_t budget_;
    std::uint32_t start_;
};

// A SensorLinkOps bound straight to the emulated sensor's byte stream. An empty read
// costs 10 ms on the clock, as waiting for the sensor would.
struct DirectBinding {
    // The lambdas capture nothing, so they convert to plain function pointers; ops.context = this
    // is how each of them finds this binding again through self().
    explicit DirectBinding(emu::EmulatedSensor& s) : sensor(s) {
        ops.context = this;
        // Debug output, open and the numbered hooks are accepted and do nothing, so only reads,
        // writes, flushes, purges and closes have any effect on the test.
        ops.debug = [](SensorLinkOps*, const char*) { return 0; };
        ops.open = [](SensorLinkOps*) { return 0; };
        // Close only counts calls; the fault tables expect exactly one close when an exchange
        // shuts the link and none otherwise.
        ops.close = [](SensorLinkOps* o) {
            ++self(o)->closes;
            return 0;
        };
        ops.hook3 = [](SensorLinkOps*) { return 0; };
        ops.hook4 = [](SensorLinkOps*) { return 0; };
        ops.hook5 = [](SensorLinkOps*, std::uint32_t) { return 0; };
        // Drops received bytes not yet read and any written bytes not yet flushed, so nothing from
        // a failed exchange leaks into the next one.
        ops.purge = [](SensorLinkOps* o) {
            self(o)->in.clear();
            self(o)->position = 0;
            self(o)->out.clear();
            return 0;
        };
        // Refills the input in chunks: grows the buffer to 4096 bytes, lets sensorToHost fill it,
        // then shrinks it to the count returned. If the sensor had 10 bytes pending, in becomes 10
        // bytes long, the first is returned and position moves to 1.
        ops.readByte = [](SensorLinkOps* o, std::uint8_t* byte) {
            DirectBinding* b = self(o);
            if (b->position >= b->in.size()) {
                b->in.resize(4096);
                b->in.resize(b->sensor.sensorToHost(b->in.data(), b->in.size()));
                b->position = 0;
                // Nothing pending: the read costs 10 ms on the clock before reporting a time-out.
                // Under ScopedVirtualClock this is how the link's waits move forward without real
                // time passing.
                if (b->in.empty()) {
                    platform::SleepMs(10);
                    return PTErrTimeout;
                }
            }
            *byte = b->in[b->position++];
            return 0;
        };
        // Writes only collect bytes; the sensor sees nothing until flush.
        ops.writeByte = [](SensorLinkOps* o, std::uint8_t byte) {
            self(o)->out.push_back(byte);
            return 0;
        };
        // Hands every collected byte to the sensor in one call, so one flush is one frame sent by
        // the link. FaultTable counts flushes to tell a request from its resend.
        ops.flush = [](SensorLinkOps* o) {
            DirectBinding* b = self(o);
            ++b->flushes;
            b->bytesSent += b->out.size();
            b->sensor.hostToSensor(b->out.data(), b->out.size());
            b->out.clear();
            return 0;
        };
        // Entries 10 and 11 always fail with PTErrLink.
        ops.unsupported10 = [](SensorLinkOps*) { return PTErrLink; };
        ops.unsupported11 = [](SensorLinkOps*) { return PTErrLink; };
    }
    // Copies are refused because a copy's ops.context would still point at the original binding.
    DirectBinding(const DirectBinding&) = delete;
    DirectBinding& operator=(const DirectBinding&) = delete;

    static DirectBinding* self(SensorLinkOps* o) { return static_cast<DirectBinding*>(o->context); }

    emu::EmulatedSensor& sensor;
    // Value-initialised to all zeros before the constructor body fills in the context and the
    // functions.
    SensorLinkOps ops{};
    Bytes out;
    Bytes in;
    // Index of the next unread byte in in; when it reaches in.size(), the next read refills.
    std::size_t position = 0;
    int closes = 0;
    int flushes = 0;
    // Total bytes handed to the sensor across all flushes.
    std::size_t bytesSent = 0;
};

// The enrolment worker's callback: records prompts, answers 1 or, from a chosen prompt
// on, 0.
struct PromptLog {
    std::vector<std::uint32_t> prompts;
    // SIZE_MAX means the callback never writes an answer. With stopAt = 0 the first prompt already
    // gets 0, because prompts.size() is 1 after the push. With stopAt = 2, prompts one and two are
    // left alone and the third gets 0. Otherwise *response keeps whatever the caller put there.
    std::size_t stopAt = SIZE_MAX;
    // Records each prompt's message value and returns 0 for every call; a null data block is
    // counted as a test failure but still logged.
    static int call(void* self, std::uint32_t, std::uint8_t* response, std::uint32_t message, std::uint8_t, void*,
                    PTBlock* data) {
        auto* log = static_cast<PromptLog*>(self);
        EXPECT_NE(data, nullptr);
        log->prompts.push_back(message);
        if (log->prompts.size() > log->stopAt) *response = 0;
        return 0;
    }
    // Linear search of every prompt received so far, in arrival order.
    bool saw(std::uint32_t prompt) const {
        return std::find(prompts.begin(), prompts.end(), prompt) != prompts.end();
    }
};

// Owns one PTContext for the scope. If creation fails, the failure is recorded and the object
// still exists. The conversion operator lets a Context be passed wherever a PTContext* is taken.
struct Context {
    PTContext* context = nullptr;
    explicit Context(SensorLinkOps* ops) { EXPECT_EQ(PTContextCreate(nullptr, ops, &context), 0); }
    ~Context() { PTContextFree(context); }
    // Copying is refused so the context is freed only once.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    operator PTContext*() const { return context; }
};

// The application's enrolment road: enrol (purpose 3, 120 s), search for the finger,
// store it when it is new. Returns the first failing status, or 0 with the new slot.
struct EnrolOutcome {
    // Each status starts at 1 and each index at -2. A step that enrolRoad never reached therefore
    // keeps its value, and the tables use 1 to mean "not run". A search that ran reports -1 in
    // found when no finger matched.
    int enrol = 1;
    int search = 1;
    std::int32_t found = -2;
    int store = 1;
    std::int32_t slot = -2;
};

EnrolOutcome enrolRoad(PTContext* context) {
    EnrolOutcome r;
    std::uint32_t result = 0;
    const std::uint8_t* data = nullptr;
    // Purpose 3 with a limit of 120000 ms; the virtual clock lets a run that hits this time-out
    // still fit the one-second real budget.
    r.enrol = PTFingerEnrol(context, 3, nullptr, &data, &result, nullptr, 120000);
    if (r.enrol != 0) return r;
    r.search = PTFingerSearch(context, nullptr, nullptr, nullptr, nullptr, &r.found, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0);
    // A known finger (search status 0 and found not -1) ends the road without storing, so store
    // stays 1. Any other search outcome, including a non-zero status, goes on to store.
    if (r.search == 0 && r.found != -1) return r;
    r.store = PTFingerStore(context, nullptr, &r.slot);
    return r;
}

void threeSwipes(emu::EmulatedSensor& sensor, std::uint32_t finger) {
    // Three identical script entries for the same finger.
    sensor.setSwipeScript({{800, finger, 0}, {800, finger, 0}, {800, finger, 0}});
}

// Reads a list of the form: 32-bit little-endian count, then per entry a 32-bit slot, a 32-bit
// length and that many bytes. For 01 00 00 00 | 05 00 00 00 | 02 00 00 00 | AA BB the result is
// one entry, slot 5 with {AA, BB}.
std::vector<std::pair<std::uint32_t, Bytes>> parseList(const std::uint8_t* list) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    auto le32 = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    };
    const std::uint32_t count = le32(list);
    const std::uint8_t* p = list + 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t slot = le32(p);
        const std::uint32_t length = le32(p + 4);
        out.emplace_back(slot, Bytes(p + 8, p + 8 + length));
        p += 8 + length;
    }
    return out;
}

// Fixed 256-byte storage for one PTBlock and its bytes; alignas(4) keeps the 32-bit length field
// aligned. The 20-byte record used below fits.
struct Block {
    alignas(4) std::uint8_t storage[256] = {};
    PTBlock* make(const Bytes& data) {
        auto* b = reinterpret_cast<PTBlock*>(storage);
        b->length = static_cast<std::uint32_t>(data.size());
        if (!data.empty()) std::memcpy(b->bytes(), data.data(), data.size());
        return b;
    }
};

// Runs the whole command set on one context: list, data block, enrolment road, per-slot
// data, search of a stored finger, delete.
void wholeCommandSet(PTContext* context, emu::EmulatedSensor& sensor) {
    // A fresh emulated sensor must start with an empty list.
    const std::uint8_t* list = nullptr;
    ASSERT_EQ(PTFingerList(context, &list), 0);
    EXPECT_TRUE(parseList(list).empty());

    const Bytes record = {1, 2, 0, 0, 0x2A, 0, 0, 0, '2', '0', '2', '6', '1', '2', '1', '4', 'A', 'n', 'n', 0};
    Bytes dataBlock(32, 0);
    // Fills the block with 0xA0 to 0xBF, so a shifted or truncated read-back shows up in the
    // comparison.
    for (std::size_t i = 0; i < dataBlock.size(); ++i) dataBlock[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(PTDataBlockWrite(context, 3, static_cast<std::uint16_t>(dataBlock.size()), dataBlock.data()), 0);
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(PTDataBlockRead(context, 3, &length, &data), 0);
    ASSERT_EQ(length, dataBlock.size());
    EXPECT_EQ(Bytes(data, data + length), dataBlock);

    PromptLog prompts;
    // The callback has to be in place before enrolment, since the prompts it logs are checked
    // below.
    ASSERT_EQ(PTCallbackSet(context, nullptr, nullptr, PromptLog::call, &prompts), 0);
    threeSwipes(sensor, 7);
    const EnrolOutcome first = enrolRoad(context);
    ASSERT_EQ(first.enrol, 0);
    // A finger not yet stored may come back either as PTErrNoMatch or as status 0 with found -1;
    // both are accepted.
    EXPECT_TRUE(first.search == PTErrNoMatch || (first.search == 0 && first.found == -1)) << first.search;
    ASSERT_EQ(first.store, 0);
    EXPECT_GE(first.slot, 0);
    // Each of the prompts 12, 13 and 14 must have reached the callback during the first enrolment.
    EXPECT_TRUE(prompts.saw(12) && prompts.saw(13) && prompts.saw(14));

    Block block;
    // Attaches the record to the new slot; the list that follows must return it byte for byte
    // under that slot.
    ASSERT_EQ(PTFingerDataSet(context, static_cast<std::uint32_t>(first.slot), block.make(record)), 0);
    ASSERT_EQ(PTFingerList(context, &list), 0);
    const auto entries = parseList(list);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, static_cast<std::uint32_t>(first.slot));
    EXPECT_EQ(entries[0].second, record);

    // The same finger again: the search finds it.
    threeSwipes(sensor, 7);
    // Same finger a second time: the search finds the slot stored above, so enrolRoad stops before
    // store.
    const EnrolOutcome again = enrolRoad(context);
    ASSERT_EQ(again.enrol, 0);
    EXPECT_EQ(again.search, 0);
    EXPECT_EQ(again.found, first.slot);

    // After deleting the only finger the list is empty again.
    ASSERT_EQ(PTDeleteFinger(context, static_cast<std::uint32_t>(first.slot)), 0);
    ASSERT_EQ(PTFingerList(context, &list), 0);
    EXPECT_TRUE(parseList(list).empty());
    // The link stayed open over the whole command set.
    EXPECT_EQ(context->linkOpen, 1u);
}

}  // namespace

TEST(SensorEndToEnd, WholeCommandSetOverTheByteStream) {
    RealTimeBudget budget(1000);
    platform::ScopedVirtualClock clock;
    emu::EmulatedSensor sensor;
    // Strict mode makes the emulator record any protocol misuse; the violations list is checked at
    // the end and dumped on failure.
    sensor.setStrict(true);
    DirectBinding binding(sensor);
    Context context(&binding.ops);
    wholeCommandSet(context, sensor);
    EXPECT_TRUE(sensor.violations().empty()) << sensor.dump();
}

// One fault per row, on a data block write (or the command the fault needs).
TEST(SensorEndToEnd, FaultTable) {
    using emu::SensorFault;
    // count 0 in a row means a silent sensor, not a fault injected zero times. linkOpen is whether
    // the link must survive the failure.
    struct Row {
        const char* name;
        SensorFault fault;
        unsigned count;
        int status;
        bool linkOpen;
    };
    const Row rows[] = {
        {"bad crc once: retry, success", SensorFault::CorruptCrc, 1, 0, true},
        {"reply dropped once: resend, executed once", SensorFault::DropReply, 1, 0, true},
        // Nothing answers the request nor its resend.
        {"reply dropped twice: time-out", SensorFault::DropReply, 0, PTErrTimeout, false},
        {"ack request", SensorFault::AckRequest, 1, 0, true},
        {"query", SensorFault::Query, 1, 0, true},
        {"three sensor retries", SensorFault::Retry, 3, 0, true},
        {"seventeen sensor retries", SensorFault::Retry, 17, PTErrLink, false},
        {"wrong sequence", SensorFault::WrongSequence, 1, PTErrLink, false},
        {"bad prefix", SensorFault::BadPrefix, 1, PTErrLink, false},
        {"unknown kind", SensorFault::UnknownKind, 1, PTErrLink, false},
        {"truncated frame", SensorFault::TruncatedFrame, 1, 0, true},
        {"garbage before the start byte", SensorFault::GarbageBeforeStart, 1, 0, true},
        {"short reply", SensorFault::ShortReply, 1, PTErrBadReply, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealTimeBudget budget(1000);
        platform::ScopedVirtualClock clock;
        emu::EmulatedSensor sensor;
        DirectBinding binding(sensor);
        Context context(&binding.ops);
        // The "dropped twice" row needs a sensor that answers neither the request nor its resend,
        // so it is made silent instead.
        if (row.count == 0) {
            sensor.setSilent(true);
        } else {
            sensor.injectFault(row.fault, row.count);
        }
        const Bytes block(32, 0x42);
        EXPECT_EQ(PTDataBlockWrite(context, 3, 32, block.data()), row.status);
        EXPECT_EQ(context.context->linkOpen, row.linkOpen ? 1u : 0u);
        // A link shut by a failure is closed exactly once; a link that survives is never closed.
        EXPECT_EQ(binding.closes, row.linkOpen ? 0 : 1);
        if (row.status == 0) {
            // Only one execution of the write, even in the rows where the host resent the request.
            EXPECT_EQ(sensor.commandsExecuted(emu::EmulatedSensor::kCmdDataBlockWrite), 1u);
            EXPECT_EQ(sensor.dataBlock(), block);
        }
        if (!row.linkOpen) {
            // The link is shut: the next command fails at once, without traffic.
            const int flushes = binding.flushes;
            // After a shutdown the next command must fail without sending a frame and without
            // waiting; the flush count and the clock must both stay unchanged.
            const std::uint64_t before = clock->now64();
            const std::uint8_t* list = nullptr;
            EXPECT_EQ(PTFingerList(context, &list), PTErrLink);
            EXPECT_EQ(binding.flushes, flushes);
            EXPECT_EQ(clock->now64(), before);
        }
        if (row.count == 0) {
            // Two waits of 1500 ms on the virtual clock, one resend in between.
            EXPECT_GE(clock->now64(), 3000u);
            // One request plus one resend: exactly two flushes, and at least 2 × 1500 = 3000 ms on
            // the clock.
            EXPECT_EQ(binding.flushes, 2);
        }
    }
}

TEST(SensorEndToEnd, HostileRepliesDuringCommands) {
    using emu::SensorFault;
    struct Row {
        const char* name;
        SensorFault fault;
        // Each row runs one command and returns its status, so an enrolment and a list can share
        // the loop.
        std::function<int(PTContext*)> call;
    };
    const std::vector<Row> rows = {
        {"hostile callback length", SensorFault::HostileCallbackLength,
         [](PTContext* c) { return enrolRoad(c).enrol; }},
        {"oversized multi-part reply", SensorFault::OversizedMultiPart,
         [](PTContext* c) {
             const std::uint8_t* list = nullptr;
             return PTFingerList(c, &list);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealTimeBudget budget(1000);
        platform::ScopedVirtualClock clock;
        emu::EmulatedSensor sensor;
        // A swipe script is set for every row, so the enrolment row has swipes for the hostile
        // reply to arrive during.
        threeSwipes(sensor, 3);
        DirectBinding binding(sensor);
        Context context(&binding.ops);
        PromptLog prompts;
        PTCallbackSet(context, nullptr, nullptr, PromptLog::call, &prompts);
        sensor.injectFault(row.fault);
        // Both hostile replies must be refused as PTErrBadReply.
        EXPECT_EQ(row.call(context), PTErrBadReply);
        // No prompt may reach the callback, so the refused reply was not passed on.
        EXPECT_TRUE(prompts.prompts.empty());
        // The reply was refused, not the link: the next command works.
        const std::uint8_t* list = nullptr;
        EXPECT_EQ(PTFingerList(context, &list), 0);
    }
}

TEST(SensorEndToEnd, EnrolmentOnVirtualTime) {
    struct Row {
        const char* name;
        std::function<void(emu::EmulatedSensor&, PTContext*, PromptLog&)> setup;
        // Statuses expected from enrolRoad; 1 marks a step that must not run, matching the
        // EnrolOutcome defaults.
        int enrol;
        int search;
        int store;
    };
    const std::vector<Row> rows = {
        {"three swipes", [](emu::EmulatedSensor& s, PTContext*, PromptLog&) { threeSwipes(s, 1); }, 0, PTErrNoMatch, 0},
        {"no finger: time-out", [](emu::EmulatedSensor& s, PTContext*, PromptLog&) { s.setSwipeScript({}); },
         PTErrTimeout, 1, 1},
        {"the images differ",
         [](emu::EmulatedSensor& s, PTContext*, PromptLog&) { s.setSwipeScript({{800, 1, 0}, {800, 2, 0}, {800, 1, 0}}); },
         -1051, 1, 1},
        {"stopped by the answer 0",
         [](emu::EmulatedSensor& s, PTContext*, PromptLog& log) {
             threeSwipes(s, 1);
             // stopAt 0 answers 0 to the very first prompt.
             log.stopAt = 0;
         },
         -1050, 1, 1},
        {"already registered",
         [](emu::EmulatedSensor& s, PTContext* c, PromptLog&) {
             threeSwipes(s, 5);
             // The setup runs a full road of its own and stores finger 5, so the road under test
             // finds it and skips store.
             const EnrolOutcome first = enrolRoad(c);
             ASSERT_EQ(first.store, 0);
             threeSwipes(s, 5);
         },
         0, 0, 1},
        {"memory full",
         [](emu::EmulatedSensor& s, PTContext* c, PromptLog&) {
             emu::SensorOptions options = s.options();
             // One slot only: the setup fills it with finger 5, finger 6 then matches nothing, and
             // its store fails.
             options.slotCount = 1;
             s.setOptions(options);
             threeSwipes(s, 5);
             ASSERT_EQ(enrolRoad(c).store, 0);
             threeSwipes(s, 6);
         },
         0, PTErrNoMatch, -1038},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealTimeBudget budget(1000);
        platform::ScopedVirtualClock clock;
        emu::EmulatedSensor sensor;
        DirectBinding binding(sensor);
        Context context(&binding.ops);
        PromptLog prompts;
        PTCallbackSet(context, nullptr, nullptr, PromptLog::call, &prompts);
        row.setup(sensor, context, prompts);
        // Drops the prompts from any setup road, so only the road under test is compared.
        prompts.prompts.clear();
        const std::uint64_t start = clock->now64();
        const EnrolOutcome outcome = enrolRoad(context);
        EXPECT_EQ(outcome.enrol, row.enrol);
        // Search is checked only for rows where it runs; a no-match is accepted in either of its
        // two forms.
        if (row.search != 1) {
            EXPECT_TRUE(outcome.search == row.search || (row.search == PTErrNoMatch && outcome.search == 0 &&
                                                         outcome.found == -1))
                << outcome.search;
        }
        EXPECT_EQ(outcome.store, row.store);
        EXPECT_EQ(context.context->linkOpen, 1u);
        EXPECT_FALSE(prompts.prompts.empty());
        // The callback saw exactly the prompts the sensor sent during this road.
        const auto sent = sensor.promptsSent();
        ASSERT_GE(sent.size(), prompts.prompts.size());
        EXPECT_TRUE(std::equal(prompts.prompts.begin(), prompts.prompts.end(), sent.end() - static_cast<std::ptrdiff_t>(prompts.prompts.size())));
        if (row.enrol == PTErrTimeout) {
            // The time-out row spends at least the full 120000 ms passed to PTFingerEnrol on the
            // virtual clock, while the real budget stays one second.
            EXPECT_GE(clock->now64() - start, 120000u);
        }
    }
}

TEST(SensorEndToEnd, WholeCommandSetThroughTheTunnel) {
    RealTimeBudget budget(1000);
    platform::ScopedVirtualClock clock;
    ThroughTheDrive drive;
    drive.sensor.setStrict(true);
    // connect must succeed before the drive's ops can carry a context.
    ASSERT_TRUE(drive.connect());
    Context context(&drive.ops);
    wholeCommandSet(context, drive.sensor);
    EXPECT_TRUE(drive.sensor.violations().empty()) << drive.sensor.dump();

    // The sensor control byte, as the drive sends it when it closes.
    EXPECT_TRUE(drive.tunnel.control(12 & 0x0E));
    EXPECT_EQ(drive.sensor.controlBytes(), Bytes{0x0C});
}

TEST(SensorEndToEnd, FaultsThroughTheTunnel) {
    struct Row {
        const char* name;
        emu::SensorFault fault;
        unsigned count;
        int status;
    };
    const Row rows[] = {
        {"reply dropped once", emu::SensorFault::DropReply, 1, 0},
        {"ack request", emu::SensorFault::AckRequest, 1, 0},
        {"bad crc once", emu::SensorFault::CorruptCrc, 1, 0},
        {"reply dropped twice (silent sensor)", emu::SensorFault::DropReply, 0, PTErrTimeout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealTimeBudget budget(1000);
        platform::ScopedVirtualClock clock;
        ThroughTheDrive drive;
        ASSERT_TRUE(drive.connect());
        Context context(&drive.ops);
        if (row.count == 0) {
            drive.sensor.setSilent(true);
        } else {
            drive.sensor.injectFault(row.fault, row.count);
        }
        const Bytes block(32, 0x42);
        EXPECT_EQ(PTDataBlockWrite(context, 3, 32, block.data()), row.status);
        if (row.status == 0) {
            EXPECT_EQ(drive.sensor.commandsExecuted(emu::EmulatedSensor::kCmdDataBlockWrite), 1u);
        } else {
            // On failure the link is shut, and the next command must not write to the mailbox at
            // all.
            EXPECT_EQ(context.context->linkOpen, 0u);
            const int writes = drive.mailbox.writes;
            const std::uint8_t* list = nullptr;
            EXPECT_EQ(PTFingerList(context, &list), PTErrLink);
            EXPECT_EQ(drive.mailbox.writes, writes);
        }
    }
}

TEST(SensorEndToEnd, OpeningThroughTheDrive) {
    struct Row {
        const char* name;
        // notReady is the number of times the sensor is not yet ready on opening; a non-zero
        // cannot makes the open fail with that value.
        unsigned notReady;
        std::uint16_t cannot;
        bool ok;
    };
    const Row rows[] = {
        {"ready", 0, 0, true},
        {"not ready for a while", 4, 0, true},
        {"cannot be opened", 0, 21, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RealTimeBudget budget(1000);
        platform::ScopedVirtualClock clock;
        ThroughTheDrive drive;
        if (row.notReady > 0) drive.sensor.setOpening(row.notReady, 19);
        if (row.cannot != 0) drive.sensor.setCannotOpen(row.cannot);
        // The channel has to be authenticated before the tunnel can be opened over it.
        ASSERT_TRUE(drive.channel.authenticate("KoRun"));
        // Open, isOpen and a later control byte all succeed or all fail together with the row's
        // ok.
        EXPECT_EQ(drive.tunnel.open(&drive.channel), row.ok);
        EXPECT_EQ(drive.tunnel.isOpen(), row.ok);
        EXPECT_EQ(drive.tunnel.control(0x0C), row.ok);
    }
}

TEST(SensorEndToEnd, EnrolmentThroughTheTunnel) {
    RealTimeBudget budget(1000);
    platform::ScopedVirtualClock clock;
    ThroughTheDrive drive;
    ASSERT_TRUE(drive.connect());
    Context context(&drive.ops);
    PromptLog prompts;
    PTCallbackSet(context, nullptr, nullptr, PromptLog::call, &prompts);
    threeSwipes(drive.sensor, 9);
    const EnrolOutcome outcome = enrolRoad(context);
    EXPECT_EQ(outcome.enrol, 0);
    EXPECT_EQ(outcome.store, 0);
    EXPECT_TRUE(prompts.saw(12) && prompts.saw(13) && prompts.saw(14));
    // With a stop answer the sensor ends the enrolment.
    prompts.prompts.clear();
    // stopAt 0 answers 0 to the first prompt of the next road; the sensor ends that enrolment with
    // -1050, and the link stays open.
    prompts.stopAt = 0;
    threeSwipes(drive.sensor, 10);
    EXPECT_EQ(enrolRoad(context).enrol, -1050);
    EXPECT_EQ(context.context->linkOpen, 1u);
}
