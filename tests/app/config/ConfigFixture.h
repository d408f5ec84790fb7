#pragma once
// A configured emulated drive on the virtual clock, its drive object with the sensor open,
// and helpers that answer the modal windows the forms open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/FingerRecord.h"
#include "app/VELTcryptDevice.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/Clock.h"
#include "platform/Machine.h"

#include "emulator/scsi/EmulatedDrive.h"
#include "emulator/sensor/EmulatedSensor.h"
#include "support/AppDriveTest.h"

namespace configtest {

inline constexpr char kPassPhrase[] = "ABCDEFGHijklmnop12345678";

// Bytes a record of this user takes on the sensor.
inline std::vector<std::uint8_t> recordBytes(std::uint32_t userId, int finger, int permission, const QString& name,
                                             const char* date = "20240115") {
    FingerRecord record;
    record.setPermission(static_cast<std::uint8_t>(permission));
    record.setFinger(static_cast<std::uint8_t>(finger));
    record.setUserId(userId);
    record.setDate(QByteArray(date));
    record.setName(name);
    return std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.begin() + record.storedLength());
}

// The record a sensor slot holds, or nothing for an empty slot.
inline std::optional<FingerRecord> slotRecord(emu::EmulatedSensor& sensor, unsigned slot) {
    const auto all = sensor.templateSlots();
    if (slot >= all.size() || !all[slot].used) return std::nullopt;
    return FingerRecord::fromStored(all[slot].data.data(), all[slot].data.size());
}

inline int usedSlots(emu::EmulatedSensor& sensor) {
    int n = 0;
    for (const auto& s : sensor.templateSlots()) n += s.used ? 1 : 0;
    return n;
}

// Runs `action` on the next modal window of type T once it is the active modal widget
// (other modal windows below it are left alone). Polls from the event loop without any
// real-time wait; gives up after many turns so that a missing window fails the test
// instead of hanging it.
template <typename T>
void whenModal(std::function<void(T*)> action, QWidget* notThis = nullptr, int turns = 20000) {
    QTimer::singleShot(0, [action, notThis, turns] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* target = qobject_cast<T*>(modal);
        if (target && target != notThis && target->isVisible()) {
            action(target);
            return;
        }
        if (turns <= 0) {
            ADD_FAILURE() << "expected modal window did not appear";
            if (modal) QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        whenModal<T>(action, notThis, turns - 1);
    });
}

// What a message box showed, and the button pressed to answer it.
struct BoxSeen {
    bool shown = false;
    QString text;
    QString shownText;  // the text as the box displays it, markup rendered
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
};

// Answers the next message box with the button of this text.
inline void answerBox(const QString& buttonText, BoxSeen* seen = nullptr) {
    whenModal<QMessageBox>([buttonText, seen](QMessageBox* box) {
        QAbstractButton* chosen = nullptr;
        BoxSeen local;
        local.shown = true;
        local.text = box->text();
        QTextDocument document;
        document.setHtml(box->text());
        local.shownText = document.toPlainText().replace(QChar(0x00a0), QLatin1Char(' '));
        local.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            local.buttons << b->text();
            if (b->text() == buttonText) chosen = b;
        }
        if (box->defaultButton()) local.defaultButton = box->defaultButton()->text();
        if (box->escapeButton()) local.escapeButton = box->escapeButton()->text();
        if (seen) *seen = local;
        EXPECT_NE(chosen, nullptr) << "no button " << buttonText.toStdString();
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
}

// Pumps the event loop until `done` holds (events posted by a job thread arrive this
// way); bounded by turns, not by time.
inline bool pumpUntil(const std::function<bool()>& done, int turns = 200000) {
    for (int i = 0; i < turns; ++i) {
        if (done()) return true;
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    return done();
}

class ConfiguredDriveTest : public testsupport::AppDriveTest {
protected:
    void SetUp() override { plugDrive("velt-config", kPassPhrase, 1 /* Triple DES */); }
    void TearDown() override { unplugAll(); }

    emu::EmulatedSensor& sensor() { return emulated->sensor(); }

    // The drive object with the pass phrase accepted and the sensor open.
    VELTcryptDevice* openDevice() { return AppDriveTest::openDevice(kPassPhrase); }

    platform::ScopedVirtualClock clock;
};

}  // namespace configtest
