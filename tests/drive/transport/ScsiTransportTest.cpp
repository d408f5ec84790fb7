// The commands the transport builds, checked against what the machine saw, on both roads;
// how each road reports faults; and the start-up's handling of the ASPI library.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "drive/transport/Discovery.h"
#include "drive/transport/DiskHandle.h"
#include "drive/transport/ScsiTransport.h"
#include "support/TestSupport.h"
#include "tests/drive/transport/MachineFixture.h"

using namespace transporttest;
using testsupport::hex;
using testsupport::toHex;

namespace {

// Builds the device record the transport reads for one road. On ASPI the record is fixed, with all
// three numbers zero, which the ASPI trace checks see as adapter 0 and target 0; the path is
// ignored. Otherwise the record is an interface path whose id is derived from the path.
CountedRef<DeviceInfo> infoFor(int road, const std::string& path, std::uint32_t blockLength = 512) {
    CountedRef<DevicePath> record =
        road == platform::PlatformAspi
            ? CountedRef<DevicePath>(new AspiPath("SCSI 00-00-00", "SCSI 00-00-00-x", 0, 0, 0))
            : CountedRef<DevicePath>(new InterfacePath(path, InterfaceIdFromPath(path)));
    CountedRef<DeviceInfo> info(new DeviceInfo(record));
    info->blockLength = blockLength;
    return info;
}

// A descriptor made the way the discovery makes one.
DiskDescriptor* descriptorFor(const CountedRef<DeviceInfo>& info) {
    auto* descriptor = new DiskDescriptor();
    descriptor->device = info;
    // A zero block length falls back to 512, so a disk whose READ CAPACITY failed still gets a
    // usable sector size. ZeroBlockLengthMeansSectorsOf512 relies on this.
    descriptor->sectorSize = info->blockLength ? info->blockLength : 512;
    descriptor->name = DriveDisplayName;
    return descriptor;
}

// One command: how to issue it through a CryptDisk, its expected CDB in hex, and what each road
// must show. For pass-through that is the data direction (1 in, 0 out, 2 none in this table),
// length and time-out. For ASPI it is the SRB flags before the event-notify bit is added.
struct CommandCase {
    const char* name;
    std::function<bool(CryptDisk&, std::uint8_t*)> run;
    const char* cdb;
    std::uint8_t passThroughDirection;
    std::uint32_t length;
    std::uint32_t timeout;
    std::uint8_t srbFlags;
};

// Worked example: vendorWrite at LBA 0x01020304 for 0x0102 sectors gives da, a zero, the LBA
// big-endian in bytes 2 to 5, a zero, the count big-endian in bytes 7 and 8, and a zero last byte.
// Flags 0x48 pair with data in and 0x50 with data out. The no-data command expects flags 0 and a
// time-out of 5 where the others expect 2.
const CommandCase kCommands[] = {
    {"inquiry", [](CryptDisk& d, std::uint8_t* b) { return d.inquiry(b); }, "12 00 00 00 ff 00", 1, 255, 2, 0x48},
    {"readCapacity",
     [](CryptDisk& d, std::uint8_t*) {
         std::uint32_t count = 0, length = 0;
         // Passes only if the reply decodes to the 1000 blocks of 512 bytes that veltDisk reports.
         return d.readCapacity(count, length) && count == 1000 && length == 512;
     },
     "25 00 00 00 00 00 00 00 00 00", 1, 8, 2, 0x48},
    {"vendorRead", [](CryptDisk& d, std::uint8_t* b) { return d.readSectors(2, 1, b, 512); },
     "d8 00 00 00 00 02 00 00 01 00", 1, 512, 2, 0x48},
    {"vendorWrite", [](CryptDisk& d, std::uint8_t* b) { return d.writeSectors(0x01020304, 0x0102, b, 512); },
     "da 00 01 02 03 04 00 01 02 00", 0, 512, 2, 0x50},
    {"noData",
     [](CryptDisk& d, std::uint8_t*) {
         ScsiRequest request;  // TEST UNIT READY, no data, no time-out of its own
         // Only the length is set, so six zero bytes go out, matching the table's expected CDB.
         request.cdbLength = 6;
         ScsiReply reply;
         return d.execute(request, reply);
     },
     "00 00 00 00 00 00", 2, 0, 5, 0x00},
};

TEST_F(MachineTest, CommandsGoOutAsBuiltOnBothRoads) {
    for (int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        for (const auto& c : kCommands) {
            SCOPED_TRACE(std::string(c.name) + (road == platform::PlatformAspi ? " aspi" : " pass-through"));
            machine.reset();
            useRoad(road, road == platform::PlatformAspi);
            machine.attach(veltDisk(kVeltPathA));
            CryptDisk disk(infoFor(road, kVeltPathA));
            // Enabled by hand because a CryptDisk not opened through a handle refuses vendor reads
            // and writes.
            disk.setVendorIoEnabled(true);
            std::uint8_t buffer[512] = {};
            // Cleared after the disk is built, so only the command's own calls are checked below.
            machine.clearTrace();
            ASSERT_TRUE(c.run(disk, buffer));
            const auto trace = machine.trace();
            if (road == platform::PlatformPassThrough) {
                ASSERT_EQ(trace.size(), 3u);  // one open, one command, one close
                EXPECT_EQ(trace[0].call, "open");
                EXPECT_EQ(trace[0].path, kVeltPathA);
                EXPECT_EQ(trace[0].access, platform::AccessReadWrite);
                EXPECT_EQ(trace[1].call, "passThrough");
                EXPECT_EQ(toHex(trace[1].cdb), c.cdb);
                EXPECT_EQ(trace[1].dataIn, c.passThroughDirection);
                EXPECT_EQ(trace[1].length, c.length);
                EXPECT_EQ(trace[1].timeout, c.timeout);
                EXPECT_EQ(trace[1].targetId, 1);
                EXPECT_EQ(trace[2].call, "close");
                EXPECT_EQ(machine.openHandleCount(), 0u);
            } else {
                // On ASPI the command is one aspiCommand, with no open or close by path.
                ASSERT_EQ(trace.size(), 1u);
                EXPECT_EQ(trace[0].call, "aspiCommand");
                EXPECT_EQ(trace[0].aspiCommand, platform::AspiExecScsi);
                EXPECT_EQ(toHex(trace[0].cdb), c.cdb);
                // In each case AspiEventNotify is ORed onto the direction flags.
                EXPECT_EQ(trace[0].srbFlags, c.srbFlags | platform::AspiEventNotify);
                EXPECT_EQ(trace[0].length, c.length);
                EXPECT_EQ(trace[0].adapter, 0);
                EXPECT_EQ(trace[0].targetId, 0);
                EXPECT_EQ(machine.openHandleCount(), 0u);  // the event is closed again
            }
        }
    }
}

TEST_F(MachineTest, DiskHandleMapsBytesToSectorsAndRefusesWhatDoesNotFit) {
    useRoad(platform::PlatformPassThrough, false);
    auto plain = veltDisk(kVeltPathA);
    machine.attach(plain);
    DiskDescriptor* descriptor = descriptorFor(infoFor(platform::PlatformPassThrough, kVeltPathA));
    DiskHandle* handle = openDiskHandle(descriptor);
    ASSERT_NE(handle, nullptr);
    // The handle holds its own reference to the descriptor, hence 2 until it is released.
    EXPECT_EQ(descriptor->refCount(), 2);

    std::uint8_t sector[512];
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t done = 0;
    machine.clearTrace();
    // Byte offset 1024 over 512-byte sectors is LBA 2 with a count of 1, as the CDB shows. done
    // reports bytes, not sectors.
    ASSERT_TRUE(handle->writeBytes(sector, 512, 1024, &done));
    EXPECT_EQ(done, 512u);
    EXPECT_EQ(toHex(callsNamed("passThrough").at(0).cdb), "da 00 00 00 00 02 00 00 01 00");
    EXPECT_EQ(plain->sector(2), std::vector<std::uint8_t>(sector, sector + 512));
    std::uint8_t back[512] = {};
    ASSERT_TRUE(handle->readBytes(back, 512, 1024, &done));
    EXPECT_EQ(0, std::memcmp(back, sector, 512));

    struct Refused {
        std::uint32_t length;
        std::uint64_t offset;
    };
    // 512 × 2^32 is the byte offset of LBA 2^32, one past the 32-bit range. 512 × 65536 bytes is
    // 65536 sectors, one past the 16-bit count.
    const Refused refused[] = {
        {513, 0},                        // not whole sectors
        {512, 513},
        {512, 512ull * 0x100000000ull},  // the LBA would not fit 32 bits
        {512 * 65536u, 0},               // the count would not fit 16 bits
    };
    // Refused before anything is sent, so the buffer is never touched.
    std::uint8_t small[512];
    for (const auto& r : refused) {
        machine.clearTrace();
        // Preset to a non-zero value so each refusal is seen to write 0.
        done = 77;
        EXPECT_FALSE(handle->readBytes(small, r.length, r.offset, &done));
        EXPECT_EQ(done, 0u);
        EXPECT_TRUE(machine.trace().empty()) << r.length << " at " << r.offset;
    }

    // A CryptDisk no handle opened refuses vendor I/O without sending anything.
    CryptDisk idle(infoFor(platform::PlatformPassThrough, kVeltPathA));
    machine.clearTrace();
    EXPECT_FALSE(idle.readSectors(2, 1, back, 512));
    EXPECT_TRUE(machine.trace().empty());

    handle->release();
    EXPECT_EQ(descriptor->refCount(), 1);
    // Drops the reference descriptorFor created, the last one once the handle has released its
    // own.
    descriptor->release();
}

TEST_F(MachineTest, CdbLengthsTheRequestCannotHoldAreRefused) {
    for (int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        machine.reset();
        useRoad(road, true);
        machine.attach(veltDisk(kVeltPathA));
        CryptDisk disk(infoFor(road, kVeltPathA));
        // 13 and 16 are refused as well as 0. 0x10006 cut to 16 bits would read as 6, an accepted
        // length, so only comparing the full value refuses it.
        for (std::uint32_t length : {0u, 13u, 16u, 0x10006u}) {
            ScsiRequest request;
            request.cdbLength = length;
            ScsiReply reply;
            EXPECT_FALSE(disk.execute(request, reply)) << length;
        }
        // Every refusal happens before anything reaches the machine, on both roads, and no handle
        // is left open.
        EXPECT_TRUE(callsNamed("passThrough").empty());
        EXPECT_TRUE(callsNamed("aspiCommand").empty());
        EXPECT_EQ(machine.openHandleCount(), 0u);
    }
}

TEST_F(MachineTest, ZeroBlockLengthMeansSectorsOf512) {
    useRoad(platform::PlatformPassThrough, false);
    machine.attach(veltDisk(kVeltPathA));
    // Block length 0, which descriptorFor turns into 512.
    DiskDescriptor* descriptor = descriptorFor(infoFor(platform::PlatformPassThrough, kVeltPathA, 0));
    DiskHandle* handle = openDiskHandle(descriptor);
    ASSERT_NE(handle, nullptr);
    std::uint8_t buffer[1024];
    std::uint32_t done = 0;
    machine.clearTrace();
    // Offset 0x4200 is 16896 bytes, LBA 33 (0x21) at 512 bytes per sector, and 1024 bytes is a
    // count of 2, the CDB checked next.
    ASSERT_TRUE(handle->readBytes(buffer, 1024, 0x4200, &done));
    EXPECT_EQ(toHex(callsNamed("passThrough").at(0).cdb), "d8 00 00 00 00 21 00 00 02 00");
    handle->release();
    descriptor->release();
}

// How each road reports what went wrong, for a vendor read of one sector.
struct RoadCase {
    const char* name;
    platform::Fault fault;
    std::uint32_t value;
    bool passThroughOk;
    // Bytes expected in done on pass-through. On ASPI done is 512 on success and 0 otherwise.
    std::uint32_t passThroughMoved;
    bool aspiOk;
};

// times 0 keeps the clean rule from ever firing. Pass-through judges only the call and its handle:
// a check condition or short transfer still succeeds with the bytes actually moved, while a
// failing open, close or call fails with 0. ASPI judges the SRB: an error, check condition, short
// transfer or SRB that never completes fails, while one pending for three polls succeeds. Open,
// close and call faults leave it untouched.
const RoadCase kRoadCases[] = {
    {"clean", platform::Fault::OpenFails, 0, true, 512, true},  // fault rule with times 0: inert
    {"checkCondition", platform::Fault::CheckCondition, 0, true, 512, false},
    {"shortTransfer", platform::Fault::ShortTransfer, 256, true, 256, false},
    {"openFails", platform::Fault::OpenFails, 0, false, 0, true},
    {"closeFails", platform::Fault::CloseFails, 0, false, 0, true},
    {"ioctlFails", platform::Fault::PassThroughFails, 0, false, 0, true},
    {"srbError", platform::Fault::SrbError, 0, true, 512, false},
    {"srbPendingThenDone", platform::Fault::SrbPending, 3, true, 512, true},
    {"srbNeverCompletes", platform::Fault::SrbPending, 0xFFFFFFFFu, true, 512, false},
};

TEST_F(MachineTest, EachRoadReportsFaultsItsOwnWay) {
    // Eighteen sense bytes given to each rule, for the faults that report them.
    const auto sense = hex("70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00");
    for (int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        for (const auto& c : kRoadCases) {
            SCOPED_TRACE(std::string(c.name) + (road == platform::PlatformAspi ? " aspi" : " pass-through"));
            machine.reset();
            // ASPI is installed on both roads, so the same rules run against each.
            useRoad(road, true);
            machine.attach(veltDisk(kVeltPathA));
            platform::FaultRule rule;
            rule.fault = c.fault;
            rule.value = c.value;
            rule.sense = sense;
            rule.times = std::string(c.name) == "clean" ? 0 : 1;
            machine.inject(rule);

            DiskDescriptor* descriptor = descriptorFor(infoFor(road, kVeltPathA));
            DiskHandle* handle = openDiskHandle(descriptor);
            ASSERT_NE(handle, nullptr);
            std::uint8_t buffer[512];
            // Preset to 99 so each outcome must overwrite it.
            std::uint32_t done = 99;
            const bool ok = handle->readBytes(buffer, 512, 1024, &done);
            if (road == platform::PlatformPassThrough) {
                EXPECT_EQ(ok, c.passThroughOk);
                EXPECT_EQ(done, c.passThroughMoved);
            } else {
                EXPECT_EQ(ok, c.aspiOk);
                EXPECT_EQ(done, c.aspiOk ? 512u : 0u);
            }
            EXPECT_EQ(machine.openHandleCount(), 0u);  // nothing left open, whatever happened
            handle->release();
            descriptor->release();
        }
    }
}

TEST_F(MachineTest, CheckConditionReachesTheReplyOnPassThrough) {
    useRoad(platform::PlatformPassThrough, false);
    machine.attach(veltDisk(kVeltPathA));
    platform::FaultRule rule;
    rule.fault = platform::Fault::CheckCondition;
    rule.sense = hex("70 00 06 00 00 00 00 0a 00 00 00 00 28 00 00 00 00 01");
    // Opcode 0x12 limits the rule to INQUIRY.
    rule.opcode = 0x12;
    machine.inject(rule);
    ScsiDisk disk(infoFor(platform::PlatformPassThrough, kVeltPathA));
    std::uint8_t inquiry[255];
    // The call still succeeds on pass-through with status 2. The status and sense stay readable
    // through reply().
    ASSERT_TRUE(disk.inquiry(inquiry));
    EXPECT_EQ(disk.reply().status, 2);
    EXPECT_EQ(toHex(disk.reply().sense, 18), "70 00 06 00 00 00 00 0a 00 00 00 00 28 00 00 00 00 01");
    // Only INQUIRY was hit: READ CAPACITY still goes through cleanly.
    std::uint32_t count = 0, length = 0;
    ASSERT_TRUE(disk.readCapacity(count, length));
    EXPECT_EQ(disk.reply().status, 0);
    EXPECT_EQ(count, 1000u);
}

TEST_F(MachineTest, ShortRepliesAreNotTakenAsData) {
    useRoad(platform::PlatformPassThrough, false);
    machine.attach(veltDisk(kVeltPathA));
    {
        platform::FaultRule rule;
        rule.fault = platform::Fault::ShortTransfer;
        // Twenty bytes arrive: the 8-byte header, then the vendor and first product bytes, 12 in
        // all.
        rule.value = 20;
        rule.times = 1;
        machine.inject(rule);
        ScsiDisk disk(infoFor(platform::PlatformPassThrough, kVeltPathA));
        // Left uninitialized, so the zeros past byte 20 must be written by the transport itself.
        std::uint8_t inquiry[255];
        ASSERT_TRUE(disk.inquiry(inquiry));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 12), "Vorda   VELT");
        EXPECT_EQ(std::vector<std::uint8_t>(inquiry + 20, inquiry + 255), std::vector<std::uint8_t>(235, 0));
    }
    const struct {
        platform::Fault fault;
        std::uint32_t value;
    } cases[] = {{platform::Fault::PassThroughFails, 0}, {platform::Fault::ShortTransfer, 4}};
    for (const auto& c : cases) {
        machine.clearFaults();
        platform::FaultRule rule;
        rule.fault = c.fault;
        rule.value = c.value;
        machine.inject(rule);
        ScsiDisk disk(infoFor(platform::PlatformPassThrough, kVeltPathA));
        std::uint32_t count = 7, length = 7;
        EXPECT_FALSE(disk.readCapacity(count, length));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(length, 0u);
    }
}

// The start-up's handling of the ASPI library on each road.
struct AspiLibraryCase {
    const char* name;
    int road;
    bool installed;
    std::uint8_t supportStatus;
    // Whether the start-up keeps the library's entry points loaded afterwards.
    bool keptLoaded;
    int expectedFrees;  // during start-up
};

// A library reporting a bad support status is freed once during start-up and not kept. An absent
// one is never queried. On the pass-through road a usable library is still kept, but no command
// goes through it.
const AspiLibraryCase kAspiLibraryCases[] = {
    {"absent", platform::PlatformAspi, false, platform::AspiComplete, false, 0},
    {"badStatus", platform::PlatformAspi, true, platform::AspiError, false, 1},
    {"usable", platform::PlatformAspi, true, platform::AspiComplete, true, 0},
    {"onPassThrough", platform::PlatformPassThrough, true, platform::AspiComplete, true, 0},
};

TEST_F(MachineTest, AspiLibraryIsKeptOnlyWhenUsableAndUsedOnlyOnItsRoad) {
    for (const auto& c : kAspiLibraryCases) {
        SCOPED_TRACE(c.name);
        machine.reset();
        useRoad(c.road, c.installed, c.supportStatus);
        machine.attach(veltDisk(kVeltPathA));
        const LibraryState& state = LibraryStartup();
        EXPECT_EQ(state.platformId, c.road);
        EXPECT_EQ(state.aspi.sendCommand != nullptr, c.keptLoaded);
        EXPECT_EQ(machine.aspiLoaded(), c.keptLoaded);
        EXPECT_EQ(static_cast<int>(callsNamed("aspiFree").size()), c.expectedFrees);
        // The support query runs once whenever the library is installed, whichever road is chosen.
        EXPECT_EQ(callsNamed("aspiSupportInfo").size(), c.installed ? 1u : 0u);

        RefList disks;
        const bool found = ListDriveDisks(&disks);
        // Disks are found on pass-through whatever the library's state, and on ASPI only when the
        // library was kept.
        EXPECT_EQ(found, c.road == platform::PlatformPassThrough || c.keptLoaded);
        if (c.road == platform::PlatformPassThrough) {
            EXPECT_TRUE(callsNamed("aspiCommand").empty());  // loaded, never called
        }
        disks.clear();
        // What the exit hook does.
        machine.clearTrace();
        // Acts as the exit hook: it frees a kept library exactly once and leaves none loaded.
        ResetLibraryStartup();
        EXPECT_EQ(callsNamed("aspiFree").size(), c.keptLoaded ? 1u : 0u);
        EXPECT_FALSE(machine.aspiLoaded());
    }
}

TEST_F(MachineTest, PlatformIdIsReadOnceAndAnUnknownOneFindsNoDisk) {
    // Platform id 3 is neither road, so discovery finds nothing.
    useRoad(3, false);
    machine.attach(veltDisk(kVeltPathA));
    RefList disks;
    EXPECT_FALSE(ListDriveDisks(&disks));
    ScsiDisk disk(infoFor(platform::PlatformPassThrough, kVeltPathA));
    std::uint32_t count = 0, length = 0;
    EXPECT_TRUE(disk.readCapacity(count, length));  // road 0 still opens the path it was given
    machine.setPlatformId(platform::PlatformPassThrough);
    EXPECT_FALSE(ListDriveDisks(&disks));  // fixed for the run
    // Discovery ran twice but the platform id was queried once, because the start-up keeps it.
    EXPECT_EQ(callsNamed("platformId").size(), 1u);

    machine.reset();
    platform::FaultRule rule;
    rule.fault = platform::Fault::PlatformQueryFails;
    machine.inject(rule);
    machine.attach(veltDisk(kVeltPathA));
    // Reset after the fault is injected, so the next start-up meets it. The query then reads as 0
    // and no disk is found.
    ResetLibraryStartup();
    EXPECT_EQ(PlatformId(), 0);
    EXPECT_FALSE(ListDriveDisks(&disks));
}

}  // namespace
