// The whole library road against the emulated drive running as its own program, reached
// over its socket: enumerate, authenticate with the factory pass phrase, open the sensor,
// list, set the mode, change the pass phrase, release, and find the volume again by its
// interface id. The library side runs on the virtual clock (its protocol pauses cost
// nothing); the program runs on the real clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "drive/DriveDevice.h"
#include "drive/transport/Discovery.h"
#include "drive/transport/LibraryStartup.h"
#include "drive/util/DriveSecrets.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "platform/remote/RemoteDriveSource.h"
#include "support/Processes.h"

namespace {

TEST(RemoteDriveSmoke, WholeRoadOverTheSocket) {
    const std::string state = testsupport::makeTempFolder("velt-smoke-state");
    const std::string sockets = testsupport::makeTempFolder("velt-smoke-sockets");
    ASSERT_FALSE(state.empty());
    ASSERT_FALSE(sockets.empty());
    {
        testsupport::EmulatorProcess emulator(VELT_EMULATOR_PATH, state, sockets,
                                              {"--capacity", "64M", "--release-delay", "0"});
        ASSERT_TRUE(emulator.ready());

        platform::ScopedVirtualClock clock;
        platform::Machine& machine = platform::Machine::instance();
        machine.reset();
        machine.addSource(std::make_shared<platform::RemoteDriveSource>(sockets));
        ResetLibraryStartup();

        DriveDevice* drive = nullptr;
        {
            RefList list;
            ASSERT_TRUE(EnumerateDrives(&list));
            ASSERT_EQ(list.count(), 1u);
            drive = static_cast<DriveDevice*>(list.at(0)->addRef());
        }
        EXPECT_EQ(drive->setupState(), DriveStateLocked);
        ASSERT_TRUE(drive->authenticate(secrets::kFactoryPassPhrase));

        PTContext* sensor = drive->openSensor();
        ASSERT_NE(sensor, nullptr);
        const std::uint8_t* list = nullptr;
        ASSERT_EQ(PTFingerList(sensor, &list), 0);
        EXPECT_EQ(list[0] | list[1] | list[2] | list[3], 0);  // no finger stored yet

        EXPECT_TRUE(drive->setEncryptionMode(EncryptionModeTripleDES));
        EXPECT_TRUE(drive->changePassPhrase("ABCDEFGHIJKLMNOPQRSTUVWX"));
        const std::string id = drive->interfaceId();
        ASSERT_TRUE(drive->releaseDrive());
        drive->release();

        // The program brings the disk back unlocked; the formatting job looks for it the
        // same way, a bounded number of times.
        char* path = nullptr;
        for (int attempt = 0; attempt < 20 && path == nullptr; ++attempt) {
            path = FindDiskPath(id.c_str());
            if (path == nullptr) platform::SleepMs(2000);
        }
        ASSERT_NE(path, nullptr);
        EXPECT_NE(machine.letterOf(path), 0);
        std::free(path);

        machine.reset();
        ResetLibraryStartup();
        EXPECT_EQ(emulator.stop(), 0);
    }
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(sockets);
}

}  // namespace
