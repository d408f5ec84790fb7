#pragma once
// A drive in its factory state on the emulated machine and the virtual clock, the drive
// object main would find for it, and helpers that answer the modal windows a test opens.
// The emulator's headers come before any Qt header: the toolkit's keyword macros would
// swallow the sensor's templateSlots() accessor.
#include "emulator/scsi/EmulatedDrive.h"
#include "support/AppDriveTest.h"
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

class FactoryDriveTest : public testsupport::AppDriveTest {
protected:
    void SetUp() override { plugDrive("velt-wizard"); }
    void TearDown() override { unplugAll(); }

    // The drive object after the start-up log-in with the factory pass phrase.
    VELTcryptDevice* openDevice() { return AppDriveTest::openDevice(settings::FactoryPassPhrase); }

    platform::ScopedVirtualClock clock;
};

}  // namespace wizardtest
