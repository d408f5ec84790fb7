#pragma once
// Base of the application's tests against one in-process emulated drive: a fresh machine
// model, the library's start-up forgotten, a temporary folder for the drive's volume
// image, and the drive objects cleaned up afterwards. The derived fixture owns its clock.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "drive/transport/LibraryStartup.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "platform/Machine.h"

namespace testsupport {

class AppDriveTest : public ::testing::Test {
protected:
    // Plugs a drive in: factory state when passPhrase is null, otherwise configured with
    // that pass phrase (and mode, when given).
    void plugDrive(const char* folderStem, const char* passPhrase = nullptr, int mode = -1) {
        machine.reset();
        ResetLibraryStartup();
        const auto* info = ::testing::UnitTest::GetInstance();
        folder = std::filesystem::temp_directory_path() /
                 (std::string(folderStem) + "-" + std::to_string(info->random_seed()) + "-" +
                  info->current_test_info()->name());
        std::filesystem::create_directories(folder);
        emu::DriveOptions options;
        options.imagePath = (folder / "volume.img").string();
        options.capacityBytes = 256ull << 20;  // room for a FAT32 layout: 17 cylinders and up
        emulated = std::make_shared<emu::EmulatedDrive>(options);
        if (passPhrase != nullptr) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(passPhrase);
            emulated->controller().setPassPhrase(std::vector<std::uint8_t>(p, p + std::strlen(passPhrase)));
        }
        if (mode >= 0) emulated->controller().setMode(static_cast<std::uint8_t>(mode));
        machine.attach(emulated);
    }

    void unplugAll() {
        cleanDeviceList();
        ResetLibraryStartup();
        machine.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The drive object as main finds it, before any log-in.
    VELTcryptDevice* findDevice() {
        QList<VELTcryptDevice*>* list = deviceList();
        if (!list || list->size() != 1) return nullptr;
        return list->first();
    }
    // The drive object after a log-in with this pass phrase was accepted.
    VELTcryptDevice* openDevice(const char* passPhrase) {
        VELTcryptDevice* device = findDevice();
        if (!device) return nullptr;
        if (device->authenticate(QString::fromLatin1(passPhrase)) != VELTcryptDevice::AuthAccepted) return nullptr;
        return device;
    }

    platform::Machine& machine = platform::Machine::instance();
    std::filesystem::path folder;
    std::shared_ptr<emu::EmulatedDrive> emulated;
};

}  // namespace testsupport
