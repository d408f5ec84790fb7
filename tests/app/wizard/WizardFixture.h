#pragma once
// A drive in its factory state on the emulated machine and the virtual clock, the drive
// object main would find for it, and helpers that answer the modal windows a test opens.
// The emulator's headers come before any Qt header: the toolkit's keyword macros would
// swallow the sensor's templateSlots() accessor.
#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "tests/app/wizard/SensorSlots.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ApplicationSettings.h"
#include "app/VELTcryptDevice.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"

namespace wizardtest {

// Runs `action` on the next modal window of type T once it is the active modal widget.
// Polls from the event loop, never waits in real time; gives up after many turns so that a
// missing window fails the test instead of hanging it.
template <typename T>
void whenModal(std::function<void(T*)> action, int turns = 20000) {
    QTimer::singleShot(0, [action, turns] {
        auto* target = qobject_cast<T*>(QApplication::activeModalWidget());
        if (target && target->isVisible()) {
            action(target);
            return;
        }
        if (turns <= 0) {
            ADD_FAILURE() << "expected modal window did not appear";
            if (QWidget* modal = QApplication::activeModalWidget())
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        whenModal<T>(action, turns - 1);
    });
}

// What the next message box showed; it is answered with the button of the given text.
struct BoxSeen {
    bool shown = false;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool hasDefault = false;
    QString escapeButton;
};

inline void answerBox(const QString& buttonText, BoxSeen* seen) {
    whenModal<QMessageBox>([buttonText, seen](QMessageBox* box) {
        seen->shown = true;
        seen->text = box->text();
        seen->icon = box->icon();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen->buttons << b->text();
            if (b->text() == buttonText) chosen = b;
            if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault()) seen->hasDefault = true;
        }
        if (box->escapeButton()) seen->escapeButton = box->escapeButton()->text();
        ASSERT_NE(chosen, nullptr) << "no button " << buttonText.toStdString();
        chosen->click();
    });
}

class FactoryDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        ResetLibraryStartup();
        folder = std::filesystem::temp_directory_path() /
                 ("velt-wizard-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        emu::DriveOptions options;
        options.imagePath = (folder / "volume.img").string();
        options.capacityBytes = 64ull << 20;
        emulated = std::make_shared<emu::EmulatedDrive>(options);
        machine.attach(emulated);
    }
    void TearDown() override {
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
    // The drive object after the start-up log-in with the factory pass phrase.
    VELTcryptDevice* openDevice() {
        VELTcryptDevice* device = findDevice();
        if (!device) return nullptr;
        if (device->authenticate(QString::fromLatin1(settings::FactoryPassPhrase)) != VELTcryptDevice::AuthAccepted)
            return nullptr;
        return device;
    }

    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::filesystem::path folder;
    std::shared_ptr<emu::EmulatedDrive> emulated;
};

}  // namespace wizardtest
