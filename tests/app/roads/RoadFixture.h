#pragma once
// The program's roads run as main runs them, with their real windows, against one drive on
// the emulated machine and the virtual clock. The test answers the windows as a user would:
// clicks, keys typed into the field that has the focus, swipes of the emulated sensor. A
// fatal error is recorded and closes every window, so that a fault fails the test instead of
// hanging it. The emulator's headers come before Qt's: the toolkit's keyword macros would
// swallow the sensor's templateSlots() accessor.
#include "emulator/controller/Controller.h"
#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/start/Roads.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTCryptTool.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/support/Processes.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace roadtest {

using configtest::answerBox;
using configtest::BoxSeen;
using configtest::pumpUntil;
using configtest::slotRecord;
using configtest::usedSlots;
using configtest::whenModal;

// Closes the dialog when the scope is left with the dialog still open (a failed assertion
// left the script early): the modal loop ends and the test reports the failure.
struct CloseIfStillOpen {
    QDialog* dialog;
    ~CloseIfStillOpen() {
        if (dialog && dialog->isVisible()) {
            ADD_FAILURE() << dialog->metaObject()->className() << " is still open";
            dialog->done(-1);
        }
    }
};

// Types text into whatever field of the window has the focus, one key at a time, so that a
// field that hands the focus on when it is full moves the typing along.
inline void typeIntoFocus(QWidget* window, const QString& text) {
    for (const QChar c : text) {
        QWidget* target = window->focusWidget();
        ASSERT_NE(qobject_cast<QLineEdit*>(target), nullptr) << "no field has the focus";
        ASSERT_LT(c.unicode(), 0x100);
        if (c.unicode() < 0x80) {
            QTest::keyClick(target, static_cast<char>(c.unicode()));
        } else {
            // A Latin-1 letter's key is its capital's code point, as a keyboard sends it.
            const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
            QTest::sendKeyEvent(QTest::Click, target, key, QString(c), Qt::NoModifier);
        }
    }
}

// Clicks into a field, as a user does before typing.
inline void clickInto(QLineEdit* field) {
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
}

// The rows of a users table: name, permission, registration date.
inline std::vector<QStringList> tableRows(UsersList* list) {
    std::vector<QStringList> rows;
    QTreeWidget* view = list->VELTUsersListView;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        rows.push_back({view->topLevelItem(i)->text(0), view->topLevelItem(i)->text(1), view->topLevelItem(i)->text(2)});
    return rows;
}

// The configured-drive road's windows: the pass phrase dialog, answered with each phrase in
// turn (typed as a user types, after a click into the first field), then the main dialog,
// handed to `inTool` once it shows. Each wrong phrase must bring the fields back empty.
inline void answerConfiguredRoad(std::vector<QString> phrases, std::function<void(VELTCryptTool*)> inTool,
                                 bool* toolSeen) {
    whenModal<PassAuthentication>([phrases, inTool, toolSeen](PassAuthentication* dialog) {
        CloseIfStillOpen guard{dialog};
        for (std::size_t i = 0; i < phrases.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(dialog->PassButtonGroup->isEnabled());
            ASSERT_TRUE(dialog->PassLineEdit00->text().isEmpty());
            clickInto(dialog->PassLineEdit00);
            typeIntoFocus(dialog, phrases[i]);
            // The check runs as a job: its answer re-enables the fields or closes the dialog.
            ASSERT_TRUE(pumpUntil([&] { return !dialog->isVisible() || dialog->PassButtonGroup->isEnabled(); }));
            EXPECT_EQ(dialog->isVisible(), i + 1 < phrases.size());
            if (!dialog->isVisible()) break;
        }
        if (dialog->isVisible()) return;
        // Accepted: the main dialog follows once this dialog's loop has ended.
        whenModal<VELTCryptTool>([inTool, toolSeen](VELTCryptTool* tool) {
            CloseIfStillOpen toolGuard{tool};
            *toolSeen = true;
            inTool(tool);
        });
    });
}

class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.reset();
        ResetLibraryStartup();
        folder = testsupport::makeTempFolder("velt-road");
        ASSERT_FALSE(folder.empty());
        roadHooks() = RoadHooks{};
        roadHooks().message = [this](const QString& headline, const QString& text, int icon, const QString&) {
            roadBoxes.push_back(headline + " | " + text + " | " + QString::number(icon));
            return 1;
        };
        VELTcryptDevice::setFatalMessageHandler(
            [this](const QString& headline, const QString& text) { fatal.push_back(headline + " " + text); });
        // The process would end here: every window is closed instead.
        VELTcryptDevice::setExitHandler([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->done(-1);
        });
    }
    void TearDown() override {
        roadHooks() = RoadHooks{};
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        VELTcryptDevice::setExitHandler(nullptr);
        cleanDeviceList();
        ResetLibraryStartup();
        machine.reset();
        emulated.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Plugs the drive in: factory state with no pass phrase given, else configured with the
    // pass phrase's Latin-1 bytes and the controller's mode byte. The default size is large
    // enough for mtools to count the clusters of a FAT32 volume.
    void plug(const QByteArray* passPhrase = nullptr, std::uint8_t mode = 0,
              std::uint64_t capacityBytes = 256ull << 20) {
        emu::DriveOptions options;
        options.imagePath = image();
        options.capacityBytes = capacityBytes;
        emulated = std::make_shared<emu::EmulatedDrive>(options);
        if (passPhrase) {
            emulated->controller().setPassPhrase(std::vector<std::uint8_t>(passPhrase->begin(), passPhrase->end()));
            emulated->controller().setMode(mode);
        }
        machine.attach(emulated);
    }
    // Unplugs and replugs the drive, as a user does before the next start.
    void replug() {
        emulated->unplug();
        emulated->plug();
    }

    emu::EmulatedSensor& sensor() { return emulated->sensor(); }
    std::string image() const { return folder + "/volume.img"; }
    std::vector<std::uint8_t> drivePassPhrase() const { return emulated->controller().passPhrase(); }

    platform::ScopedVirtualClock clock;
    platform::Machine& machine = platform::Machine::instance();
    std::shared_ptr<emu::EmulatedDrive> emulated;
    std::string folder;
    std::vector<QString> roadBoxes;
    std::vector<QString> fatal;
};

}  // namespace roadtest
