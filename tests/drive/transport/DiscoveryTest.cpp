// Finding the drive disks among the machine's disks, on both roads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "drive/transport/Discovery.h"
#include "tests/drive/transport/MachineFixture.h"

using namespace transporttest;

namespace {

const std::string kSystemPath =
    "\\\\?\\ide#diskata_____system_disk#5&1a2b3c&0&0.0.0#{5e1f0a11-0000-4000-8000-6469736b0000}";
const std::string kStickPath =
    "\\\\?\\usbstor#disk&ven_quillmar&prod_pocketvault&rev_1.00#0099&0#{5e1f0a11-0000-4000-8000-6469736b0000}";
const std::string kFakeVendorPath = "\\\\?\\usbstor#disk&ven_vorda#short_vendor#{5e1f0a11}";
const std::string kFakeProductPath = "\\\\?\\usbstor#disk&ven_vorda#zero_in_product#{5e1f0a11}";

std::shared_ptr<platform::PlainDisk> plain(const std::string& path, const std::string& vendor,
                                           const std::string& product, bool withVolume) {
    platform::PlainDisk::Config config;
    config.interfacePath = path;
    config.vendor = vendor;
    config.product = product;
    config.blockCount = 2048;
    if (withVolume) config.volume = platform::VolumeImage{"/nonexistent/" + vendor + ".img", 2048ull * 512};
    return std::make_shared<platform::PlainDisk>(config);
}

struct Expected {
    std::string id;
    std::uint32_t sectorSize;
};

std::vector<Expected> listed(RefList& list) {
    std::vector<Expected> out;
    list.rewind();
    while (RefCounted* item = list.next()) {
        auto* descriptor = dynamic_cast<DiskDescriptor*>(item);
        EXPECT_NE(descriptor, nullptr);
        if (!descriptor) continue;
        EXPECT_EQ(descriptor->name, "Vorda    VELT crypt drive");
        EXPECT_EQ(descriptor->name.size(), 25u);
        EXPECT_EQ(descriptor->present, 1u);
        out.push_back({descriptor->interfaceId, descriptor->sectorSize});
    }
    return out;
}

class DiscoveryTest : public MachineTest {
protected:
    // A system disk and a foreign USB stick (both with volumes), a VELT drive with 4096-byte
    // sectors and a volume, a second VELT drive that does not answer READ CAPACITY, and two
    // near misses: a vendor without its blanks and a product with a zero byte for a blank.
    void plugScenario() {
        machine.attach(plain(kSystemPath, "ATA     ", "System disk     ", true));
        machine.attach(plain(kStickPath, "Quillmar", "PocketVault Go 3", true));
        veltA = veltDisk(kVeltPathA, 4096);
        machine.attach(plain(kFakeVendorPath, "Vorda", "VELT crypt drive", false));
        machine.attach(veltA);
        machine.attach(plain(kFakeProductPath, "Vorda   ", std::string("VELT\0crypt drive", 16), false));
        machine.attach(veltDisk(kVeltPathB, 512, false));
    }
    std::shared_ptr<platform::PlainDisk> veltA;
};

TEST_F(DiscoveryTest, FindsExactlyTheDriveDisksInOrder) {
    useRoad(platform::PlatformPassThrough, false);
    plugScenario();
    RefList list;
    ASSERT_TRUE(ListDriveDisks(&list));
    const auto found = listed(list);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, kVeltIdA);
    EXPECT_EQ(found[0].sectorSize, 4096u);
    EXPECT_EQ(found[1].id, kVeltIdB);
    EXPECT_EQ(found[1].sectorSize, 512u);  // READ CAPACITY failed
    EXPECT_EQ(list.at(0)->refCount(), 1);  // the list holds the only reference

    char* path = FindDiskPath(kVeltIdB.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), kVeltPathB);
    const platform::Handle opened = platform::OpenDevice(path, platform::AccessReadWrite);
    EXPECT_NE(opened, platform::InvalidHandle);
    platform::CloseHandle(opened);
    std::free(path);
    EXPECT_EQ(FindDiskPath("usbstor#disk&ven_quillmar&prod_pocketvault&rev_1.00#0099&0"), nullptr);
    EXPECT_EQ(FindDiskPath("no such id"), nullptr);
    EXPECT_EQ(FindDiskPath(nullptr), nullptr);
    EXPECT_EQ(machine.openHandleCount(), 0u);
}

TEST_F(DiscoveryTest, VolumesAreMatchedToTheirDisks) {
    useRoad(platform::PlatformPassThrough, false);
    plugScenario();
    DeviceInfoList scanned;
    ASSERT_TRUE(ScanDevices(scanned));
    ASSERT_EQ(scanned.size(), 6u);
    EXPECT_EQ(scanned[0]->volumes.size(), 1u);  // system disk
    EXPECT_EQ(scanned[1]->volumes.size(), 1u);  // stick
    EXPECT_EQ(scanned[3]->volumes.size(), 0u);  // a drive without a volume is still found
    EXPECT_NE(scanned[0]->volumes[0]->path->path(), scanned[1]->volumes[0]->path->path());
    EXPECT_EQ(scanned[5]->blockCount, 0u);  // READ CAPACITY failed
    EXPECT_EQ(scanned[5]->blockLength, 0u);
    EXPECT_EQ(scanned[2]->vendor, std::string("Vorda\0\0\0", 8));
    EXPECT_EQ(scanned[4]->product, std::string("VELT\0crypt drive", 16));
    EXPECT_EQ(scanned[3]->blockCount, 1000u);
    EXPECT_EQ(FilterDevices(scanned, "", "").size(), 6u);
    EXPECT_EQ(FilterDevices(scanned, "Quillmar", "").size(), 1u);
}

// What a fault on one device does to the result.
struct FaultCase {
    const char* name;
    platform::Fault fault;
    std::string path;
    platform::InterfaceClass interfaceClass;
    bool listResult;
    std::vector<std::string> ids;
};

TEST_F(DiscoveryTest, FaultsLeaveOutOnlyWhatTheyHit) {
    const std::string stickVolume = "D";
    const FaultCase cases[] = {
        // A stick whose volume is locked by someone else, or whose number cannot be read,
        // hides nothing.
        {"volumeCannotBeOpened", platform::Fault::VolumeOpenFails, stickVolume, platform::InterfaceClass::Disk, true,
         {kVeltIdA, kVeltIdB}},
        {"volumeNumberUnreadable", platform::Fault::DeviceNumberFails, "\\\\.\\nothing", platform::InterfaceClass::Disk,
         true, {kVeltIdA, kVeltIdB}},
        {"driveCannotBeOpened", platform::Fault::OpenFails, kVeltPathA, platform::InterfaceClass::Disk, true,
         {kVeltIdB}},
        {"driveNumberUnreadable", platform::Fault::DeviceNumberFails, kVeltPathB, platform::InterfaceClass::Disk, true,
         {kVeltIdA}},
        {"driveInquiryRefused", platform::Fault::PassThroughFails, kVeltPathA, platform::InterfaceClass::Disk, true,
         {kVeltIdB}},
        // An identification cut short is no identification.
        {"driveInquiryShort", platform::Fault::ShortTransfer, kVeltPathA, platform::InterfaceClass::Disk, true,
         {kVeltIdB}},
        {"noVolumeList", platform::Fault::InterfaceSetFails, "", platform::InterfaceClass::Volume, false, {}},
        {"noDiskList", platform::Fault::InterfaceSetFails, "", platform::InterfaceClass::Disk, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.reset();
        useRoad(platform::PlatformPassThrough, false);
        plugScenario();
        platform::FaultRule rule;
        rule.fault = c.fault;
        rule.path = c.path;
        rule.interfaceClass = c.interfaceClass;
        if (c.fault == platform::Fault::PassThroughFails || c.fault == platform::Fault::ShortTransfer) rule.opcode = 0x12;
        rule.value = 20;  // ShortTransfer: the vendor arrives, the product does not
        machine.inject(rule);
        if (std::string(c.name) == "volumeNumberUnreadable") {
            machine.clearFaults();
            rule.path = "C";  // the system disk's volume
            machine.inject(rule);
        }
        RefList list;
        EXPECT_EQ(ListDriveDisks(&list), c.listResult);
        // The fault was really met on the way.
        const char* failedCall = c.fault == platform::Fault::DeviceNumberFails    ? "deviceNumber"
                                 : c.fault == platform::Fault::PassThroughFails   ? "passThrough"
                                 : c.fault == platform::Fault::ShortTransfer      ? nullptr
                                 : c.fault == platform::Fault::InterfaceSetFails ? "interfaceSet"
                                                                                  : "open";
        if (failedCall) {
            bool met = false;
            for (const auto& entry : callsNamed(failedCall)) met = met || !entry.ok;
            EXPECT_TRUE(met) << failedCall;
        }
        std::vector<std::string> ids;
        for (const auto& e : listed(list)) ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(machine.openHandleCount(), 0u);
    }
}

TEST_F(DiscoveryTest, ListResultsFollowTheList) {
    useRoad(platform::PlatformPassThrough, false);
    EXPECT_FALSE(ListDriveDisks(nullptr));
    RefList list;
    EXPECT_FALSE(ListDriveDisks(&list));  // nothing plugged in
    EXPECT_EQ(list.count(), 0u);

    // A list that already holds items keeps them and counts as found.
    machine.attach(veltDisk(kVeltPathA));
    ASSERT_TRUE(ListDriveDisks(&list));
    machine.reset();
    useRoad(platform::PlatformPassThrough, false);
    EXPECT_TRUE(ListDriveDisks(&list));
    EXPECT_EQ(list.count(), 1u);

    // A drive that went away is not listed; back again, it is.
    auto drive = veltDisk(kVeltPathB);
    machine.attach(drive);
    drive->setPresent(false);
    RefList fresh;
    EXPECT_FALSE(ListDriveDisks(&fresh));
    drive->setPresent(true);
    EXPECT_TRUE(ListDriveDisks(&fresh));
}

TEST(InterfaceId, DerivedFromTheThirdHash) {
    const struct {
        std::string path;
        std::string id;
    } cases[] = {
        {"\\\\?\\usbstor#disk&ven_x&prod_y&rev_z#0123&0#{guid}", "usbstor#disk&ven_x&prod_y&rev_z#0123&0"},
        {"\\\\?\\usbstor#disk#0123&0", "\\\\?\\usbstor#disk#0123&0"},  // two '#': its own id
        {"\\\\?\\nohash", "\\\\?\\nohash"},
        {"a###tail", "a###tail"},  // third '#' at index 3: its own id
        {"ab#c#d#e", "#d"},        // third '#' at index 6
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(InterfaceIdFromPath(c.path), c.id) << c.path;
}

TEST_F(DiscoveryTest, AspiRoadNamesDisksByAdapter) {
    useRoad(platform::PlatformAspi, true);
    plugScenario();
    RefList list;
    ASSERT_TRUE(ListDriveDisks(&list));
    const auto found = listed(list);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "SCSI 03-00-00-Vorda   VELT crypt drive1.00");
    EXPECT_EQ(found[0].sectorSize, 4096u);
    EXPECT_EQ(found[1].id, "SCSI 05-00-00-Vorda   VELT crypt drive1.00");
    EXPECT_EQ(found[1].sectorSize, 512u);
    char* path = FindDiskPath(found[1].id.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "SCSI 05-00-00");
    std::free(path);

    // No volumes on that road, and nothing is opened by path.
    DeviceInfoList scanned;
    ASSERT_TRUE(ScanDevices(scanned));
    for (const auto& info : scanned) EXPECT_TRUE(info->volumes.empty());
    EXPECT_TRUE(callsNamed("open").empty());
    EXPECT_EQ(platform::GetLogicalDriveStrings(0, nullptr), 1u);

    EXPECT_STREQ(AspiInquiryText(1, 0, 0), "QuillmarPocketVault Go 31.00");
    EXPECT_EQ(std::strlen(AspiInquiryText(1, 0, 0)), 28u);
    EXPECT_STREQ(AspiInquiryText(42, 0, 0), "");  // no such adapter
}

TEST_F(DiscoveryTest, AspiRoadWaitsForPendingBlocksAndBoundsTheWait) {
    useRoad(platform::PlatformAspi, true);
    machine.attach(veltDisk(kVeltPathA));
    platform::FaultRule rule;
    rule.fault = platform::Fault::SrbPending;
    rule.value = 4;
    rule.times = 1;
    machine.inject(rule);
    const std::uint64_t before = clock->now64();
    EXPECT_STREQ(AspiInquiryText(0, 0, 0), "Vorda   VELT crypt drive1.00");
    EXPECT_EQ(clock->now64() - before, 40u);  // four polls of 10 ms

    // An adapter that never completes is given up on (and the block aborted), not waited
    // for forever.
    rule.value = 0xFFFFFFFFu;
    machine.inject(rule);
    EXPECT_STREQ(AspiInquiryText(0, 0, 0), "");
    EXPECT_STREQ(AspiInquiryText(0, 0, 0), "Vorda   VELT crypt drive1.00");  // and the next one works

    // Without the ASPI library no disk is found.
    machine.reset();
    useRoad(platform::PlatformAspi, false);
    machine.attach(veltDisk(kVeltPathA));
    RefList list;
    EXPECT_FALSE(ListDriveDisks(&list));
}

}  // namespace
