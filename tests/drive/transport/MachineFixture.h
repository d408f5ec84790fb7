/*
 * Gives each test a reset singleton machine and a reset library start-up, both on a scoped virtual
 * clock, plus helpers that build VELT disks and filter the machine's call trace. SetUp and
 * TearDown both reset the machine and the start-up, so state left by one test cannot reach the
 * next. useRoad has to run before anything calls the start-up, because the start-up reads the
 * platform id and ASPI settings when it runs.
 */
#pragma once
// A fresh machine on a virtual clock for every test, and the disks the tests plug in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/PlainDisk.h"

namespace transporttest {

inline const std::string kVeltPathA =
    "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline const std::string kVeltPathB =
    "\\\\?\\usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0002&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
// Each id is its path's text from the fifth character up to the third '#', which is what
// InterfaceIdFromPath yields for these paths.
inline const std::string kVeltIdA = "usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0001&0";
inline const std::string kVeltIdB = "usbstor#disk&ven_vorda&prod_velt_crypt_drive&rev_1.00#0002&0";

inline std::shared_ptr<platform::PlainDisk> veltDisk(const std::string& path, std::uint32_t blockLength = 512,
                                                      bool answersReadCapacity = true) {
    platform::PlainDisk::Config config;
    config.interfacePath = path;
    // The vendor is padded to 8 bytes and the product fills 16, the widths of those INQUIRY
    // fields, so the disk identifies exactly as the discovery expects.
    config.vendor = "Vorda   ";
    config.product = "VELT crypt drive";
    config.blockCount = 1000;
    config.blockLength = blockLength;
    config.answersReadCapacity = answersReadCapacity;
    config.vendorSectors = true;
    return std::make_shared<platform::PlainDisk>(config);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        ResetLibraryStartup();
    }
    void TearDown() override {
        ResetLibraryStartup();
        machine.reset();
    }
    // Chooses the road before the library's start-up reads it.
    void useRoad(int platformId, bool aspiInstalled, std::uint8_t supportStatus = platform::AspiComplete) {
        machine.setPlatformId(platformId);
        machine.setAspiInstalled(aspiInstalled, supportStatus);
        // Resetting last makes the next start-up read the platform id and ASPI state just set.
        // supportStatus is what the library's support query will report.
        ResetLibraryStartup();
    }
    std::vector<platform::TraceEntry> callsNamed(const std::string& call) const {
        // Entries keep the order in which they were recorded. Tests clear the trace first when
        // only their own calls should count.
        std::vector<platform::TraceEntry> out;
        for (const auto& entry : machine.trace())
            if (entry.call == call) out.push_back(entry);
        return out;
    }

    // Held for the whole test, so waits measured through clock->now64() advance virtual time only.
    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
};

}  // namespace transporttest
