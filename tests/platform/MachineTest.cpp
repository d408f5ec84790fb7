// The machine model's own rules: checks on pass-through blocks, disk sources, events and
// ASPI blocks left in flight.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/PlainDisk.h"
#include "platform/System.h"

using namespace platform;

namespace {

// Every test that opens a device by default reaches the disk built by testDisk on this path.
const std::string kPath = "\\\\?\\usbstor#disk&ven_test#1&0#{guid}";

// Vendor and product are space-padded to 8 and 16 characters, the fixed widths of the INQUIRY
// answer, so the test can compare the returned bytes whole.
std::shared_ptr<PlainDisk> testDisk(const std::string& path = kPath) {
    PlainDisk::Config config;
    config.interfacePath = path;
    config.vendor = "Test    ";
    config.product = "Disk            ";
    config.blockCount = 100;
    return std::make_shared<PlainDisk>(config);
}

// The machine is one shared instance, so it is reset before and after each test; otherwise disks,
// sources, rules and handles would leak between tests. The virtual clock lets waits and sleeps
// pass without real time.
class MachineModelTest : public ::testing::Test {
protected:
    void SetUp() override { machine.reset(); }
    void TearDown() override { machine.reset(); }
    ScopedVirtualClock clock;
    Machine& machine = Machine::instance();
};

// Builds a valid six-byte INQUIRY asking for 36 bytes into data. The sense offset points at the
// block's own sense field, which is why the output size must cover the whole PassThroughBlock.
PassThroughBlock inquiryBlock(std::uint8_t* data) {
    PassThroughBlock block;
    block.request.length = sizeof(PassThroughRequest);
    block.request.cdbLength = 6;
    block.request.cdb[0] = 0x12;
    block.request.cdb[4] = 36;
    block.request.dataIn = PassThroughIn;
    block.request.dataTransferLength = 36;
    block.request.dataBuffer = data;
    block.request.senseInfoLength = PassThroughSenseSize;
    block.request.senseInfoOffset = offsetof(PassThroughBlock, sense);
    block.request.timeOutValue = 2;
    return block;
}

// Each case spoils one field of an otherwise good request or chooses a handle without read-write
// access, and expects the call to fail with the given error.
TEST_F(MachineModelTest, PassThroughChecksItsBlock) {
    machine.attach(testDisk());
    const struct {
        const char* name;
        std::function<void(PassThroughBlock&, std::uint32_t& inSize, std::uint32_t& outSize)> spoil;
        DeviceAccess access;
        bool ok;
        std::uint32_t error;
    } cases[] = {
        {"good", [](PassThroughBlock&, std::uint32_t&, std::uint32_t&) {}, AccessReadWrite, true, ErrorSuccess},
        {"queryOnlyHandle", [](PassThroughBlock&, std::uint32_t&, std::uint32_t&) {}, AccessNone, false,
         ErrorAccessDenied},
        {"wrongInSize", [](PassThroughBlock&, std::uint32_t& in, std::uint32_t&) { in = 44; }, AccessReadWrite, false,
         ErrorInvalidParameter},
        {"wrongLengthField", [](PassThroughBlock& b, std::uint32_t&, std::uint32_t&) { b.request.length = 44; },
         AccessReadWrite, false, ErrorInvalidParameter},
        {"senseOutsideOutput", [](PassThroughBlock&, std::uint32_t&, std::uint32_t& out) { out = sizeof(PassThroughRequest) + 4; },
         AccessReadWrite, false, ErrorInvalidParameter},
        {"senseElsewhere", [](PassThroughBlock& b, std::uint32_t&, std::uint32_t&) { b.request.senseInfoOffset = 2; },
         AccessReadWrite, false, ErrorInvalidParameter},
        {"cdbTooLong", [](PassThroughBlock& b, std::uint32_t&, std::uint32_t&) { b.request.cdbLength = 17; },
         AccessReadWrite, false, ErrorInvalidParameter},
        {"dataWithoutBuffer", [](PassThroughBlock& b, std::uint32_t&, std::uint32_t&) { b.request.dataBuffer = nullptr; },
         AccessReadWrite, false, ErrorInvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t data[36] = {};
        PassThroughBlock block = inquiryBlock(data);
        // The input size must equal the request header alone, while the output size covers the
        // sense area that follows it.
        std::uint32_t inSize = sizeof(PassThroughRequest), outSize = sizeof(PassThroughBlock), returned = 0;
        c.spoil(block, inSize, outSize);
        // A fresh handle per case, because the access level is part of what each case checks.
        const Handle handle = OpenDevice(kPath, c.access);
        ASSERT_NE(handle, InvalidHandle);
        EXPECT_EQ(ScsiPassThroughDirect(handle, &block, inSize, outSize, &returned), c.ok);
        EXPECT_EQ(LastError(), c.error);
        if (c.ok) {
            EXPECT_EQ(block.request.dataTransferLength, 36u);
            // In an INQUIRY answer the vendor sits at bytes 8 to 15, so this shows the disk really
            // answered.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "Test    ");
        }
        EXPECT_TRUE(CloseHandle(handle));
    }
    // An unknown handle fails with ErrorInvalidHandle even with a null block.
    EXPECT_FALSE(ScsiPassThroughDirect(12345, nullptr, 0, 0, nullptr));
    EXPECT_EQ(LastError(), ErrorInvalidHandle);
}

// Returns a copy of list on each call, so changing list changes what the machine sees at its next
// lookup.
class ListSource : public DiskSource {
public:
    std::vector<std::shared_ptr<AttachedDisk>> list;
    std::vector<std::shared_ptr<AttachedDisk>> disks() override { return list; }
};

// Numbers follow the path, not the disk object: the attached disk gets 0, the source's disk 1, and
// a later disk 2. Number 1 is not reused even after the source is cleared.
TEST_F(MachineModelTest, SourcesAddDisksThatKeepTheirNumbers) {
    machine.attach(testDisk("\\\\?\\first#a#b#c"));
    auto source = std::make_shared<ListSource>();
    source->list.push_back(testDisk("\\\\?\\remote#a#b#c"));
    machine.addSource(source);
    auto numberOf = [](const std::string& path) {
        StorageDeviceNumber number;
        const Handle h = OpenDevice(path, AccessNone);
        const bool ok = GetStorageDeviceNumber(h, &number);
        CloseHandle(h);
        return ok ? static_cast<int>(number.deviceNumber) : -1;
    };
    // The path differs from the source's only in case, yet the same disk and number 1 are found.
    EXPECT_EQ(numberOf("\\\\?\\REMOTE#a#b#c"), 1);  // paths compare without regard to case
    // A source that hands out a new object for the same disk: same number.
    source->list[0] = testDisk("\\\\?\\remote#a#b#c");
    EXPECT_EQ(numberOf("\\\\?\\remote#a#b#c"), 1);
    machine.clearSources();
    EXPECT_EQ(numberOf("\\\\?\\remote#a#b#c"), -1);
    EXPECT_EQ(numberOf("\\\\?\\first#a#b#c"), 0);
    // A disk unplugged from the machine cannot be opened any more, and keeps its number
    // for when it comes back.
    auto again = testDisk("\\\\?\\third#a#b#c");
    machine.attach(again);
    EXPECT_EQ(numberOf("\\\\?\\third#a#b#c"), 2);
    // Detaching makes the path fail to open (-1), but reattaching the same path gives back number
    // 2.
    machine.detach(again);
    EXPECT_EQ(numberOf("\\\\?\\third#a#b#c"), -1);
    machine.attach(again);
    EXPECT_EQ(numberOf("\\\\?\\third#a#b#c"), 2);
}

TEST_F(MachineModelTest, EventsAndBlocksInFlight) {
    const Handle event = CreateEventHandle();
    // A zero timeout returns at once, and a 50 ms wait moves the virtual clock by exactly 50.
    EXPECT_EQ(WaitForEvent(event, 0), WaitTimedOut);
    EXPECT_EQ(WaitForEvent(event, 50), WaitTimedOut);
    EXPECT_EQ(clock->now64(), 50u);
    // With nothing able to signal the event, an infinite wait fails instead of hanging the test.
    EXPECT_EQ(WaitForEvent(event, WaitInfinite), WaitFailed);  // nothing could ever signal it
    EXPECT_TRUE(SignalEvent(event));
    EXPECT_EQ(WaitForEvent(event, WaitInfinite), WaitSignalled);
    EXPECT_TRUE(ResetEventHandle(event));

    // A block the adapter completes after two steps: Sleep moves it on.
    machine.setAspiInstalled(true);
    machine.attach(testDisk());
    ModuleHandle module = LoadModule(AspiModuleName);
    ASSERT_NE(module, nullptr);
    auto send = reinterpret_cast<AspiSendCommandFn>(GetModuleProc(module, AspiSendCommandName));
    ASSERT_NE(send, nullptr);
    // value 2 keeps the next sent block pending for two Sleep calls, and times 1 limits this to
    // one send.
    FaultRule rule;
    rule.fault = Fault::SrbPending;
    rule.value = 2;
    rule.times = 1;
    machine.inject(rule);
    std::uint8_t data[36];
    AspiSrbExecScsi srb;
    srb.header.command = AspiExecScsi;
    srb.header.flags = AspiDirIn | AspiEventNotify;
    srb.postEvent = event;
    srb.buffer = data;
    srb.bufferLength = sizeof data;
    srb.cdbLength = 6;
    srb.cdb[0] = 0x12;
    srb.cdb[4] = 36;
    EXPECT_EQ(send(&srb), AspiPending);
    EXPECT_EQ(srb.header.status, AspiPending);
    // After the first Sleep the block is still pending; the second completes it and signals its
    // post event.
    Sleep(10);
    EXPECT_EQ(srb.header.status, AspiPending);
    Sleep(10);
    EXPECT_EQ(srb.header.status, AspiComplete);
    EXPECT_EQ(WaitForEvent(event, 0), WaitSignalled);

    // One that never completes until aborted.
    rule.value = 0xFFFFFFFFu;
    machine.inject(rule);
    // The earlier completion left the event signalled, and it must be cleared before the timeout
    // below can be seen.
    ResetEventHandle(event);
    EXPECT_EQ(send(&srb), AspiPending);
    EXPECT_EQ(WaitForEvent(event, 100), WaitTimedOut);
    AspiSrbAbort abort;
    abort.header.command = AspiAbort;
    abort.target = &srb;
    // The abort itself completes at once; the aborted block gets AspiAborted and its event is
    // signalled.
    EXPECT_EQ(send(&abort), AspiComplete);
    EXPECT_EQ(srb.header.status, AspiAborted);
    EXPECT_EQ(WaitForEvent(event, 0), WaitSignalled);

    // Unknown commands and addresses.
    AspiSrbDeviceType type;
    type.header.command = AspiGetDeviceType;
    // No adapter 9 exists.
    type.header.adapter = 9;
    EXPECT_EQ(send(&type), AspiInvalidAdapter);
    AspiSrbHeader unknown;
    unknown.command = 77;
    EXPECT_EQ(send(&unknown), AspiInvalidCommand);
    EXPECT_EQ(send(nullptr), AspiInvalidCommand);
    EXPECT_TRUE(FreeModule(module));
    // The module was already freed by the first call, so a second free fails.
    EXPECT_FALSE(FreeModule(module));
    EXPECT_TRUE(CloseHandle(event));
    // Checks that every handle the test opened was closed, including the event and those opened
    // inside the ASPI calls.
    EXPECT_EQ(machine.openHandleCount(), 0u);
}

}  // namespace

namespace {

// A tool that runs for hours makes millions of calls: the trace keeps only the most
// recent ones, and the newest call is always the last entry.
TEST_F(MachineModelTest, TheTraceKeepsTheMostRecentCallsWithinItsBound) {
    // 140000 calls exceed 2^17 (131072), so the trace must have dropped older entries. Only the
    // last call uses the path "last".
    constexpr int kCalls = 140000;
    for (int i = 0; i < kCalls; ++i) OpenDevice(i + 1 == kCalls ? "last" : "gone", AccessNone);
    const std::vector<TraceEntry> trace = machine.trace();
    // The bound allows between 2^16 and 2^17 entries, not an exact size.
    EXPECT_LE(trace.size(), std::size_t{1} << 17);
    EXPECT_GE(trace.size(), std::size_t{1} << 16);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().path, "last");
    EXPECT_EQ(trace.back().call, "open");
}

// A disk that counts the commands it carries out and fills what they read with 0x5A.
class CountingDisk final : public AttachedDisk {
public:
    bool present() override { return true; }
    std::string interfacePath() override { return kPath; }
    std::optional<VolumeImage> volume() override { return std::nullopt; }
    bool execute(ScsiExchange& exchange) override {
        ++carried;
        // Commands without data carry a null buffer and must not be written to.
        if (exchange.data != nullptr) std::memset(exchange.data, 0x5A, exchange.length);
        exchange.transferred = exchange.length;
        return true;
    }
    int carried = 0;
};

// Rules armed by position: the calls before pass untouched, the rule hits the call at its
// position (and as many after as it has times); a lost answer was carried out by the disk,
// yet the call fails and the data read never reaches the caller.
TEST_F(MachineModelTest, RulesWaitForTheirPositionAndAnswersCanBeLost) {
    // skip is how many calls pass untouched before the rule hits, and times is how many calls in a
    // row it then hits. In "not carried at 2", calls 0 and 1 run (counts 1, 2), call 2 fails with
    // the count still 2, and call 3 runs (count 3).
    const struct {
        const char* name;
        Fault fault;
        std::uint32_t skip;
        std::uint32_t times;
        std::vector<bool> ok;         // per call
        std::vector<int> carried;     // the disk's count after each call
    } cases[] = {
        {"not carried at 2", Fault::PassThroughFails, 2, 1, {true, true, false, true}, {1, 2, 2, 3}},
        {"not carried at 0, twice", Fault::PassThroughFails, 0, 2, {false, false, true, true}, {0, 0, 1, 2}},
        {"answer lost at 1", Fault::AnswerLost, 1, 1, {true, false, true, true}, {1, 2, 3, 4}},
        {"answer lost past the last call", Fault::AnswerLost, 9, 1, {true, true, true, true}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh disk and only its own rule, so the machine is reset inside the
        // loop as well as by the fixture.
        machine.reset();
        auto disk = std::make_shared<CountingDisk>();
        machine.attach(disk);
        FaultRule rule;
        rule.fault = c.fault;
        rule.path = kPath;
        rule.skip = c.skip;
        rule.times = c.times;
        machine.inject(rule);
        const Handle handle = OpenDevice(kPath, AccessReadWrite);
        ASSERT_NE(handle, InvalidHandle);
        for (std::size_t call = 0; call < c.ok.size(); ++call) {
            std::uint8_t data[36];
            // 0xEE marks bytes no read has touched. A failed call must leave it in place even when
            // the disk wrote 0x5A, so that read cannot reach the caller's buffer.
            std::memset(data, 0xEE, sizeof data);
            PassThroughBlock block = inquiryBlock(data);
            std::uint32_t returned = 0;
            const bool ok = ScsiPassThroughDirect(handle, &block, sizeof(PassThroughRequest), sizeof block, &returned);
            EXPECT_EQ(ok, c.ok[call]) << "call " << call;
            EXPECT_EQ(disk->carried, c.carried[call]) << "call " << call;
            if (!ok) {
                EXPECT_EQ(LastError(), ErrorIoDevice) << "call " << call;
                EXPECT_EQ(data[0], 0xEE) << "call " << call << ": nothing read reaches the caller";
            } else {
                EXPECT_EQ(data[0], 0x5A) << "call " << call;
            }
        }
        EXPECT_TRUE(CloseHandle(handle));
    }
}

}  // namespace
