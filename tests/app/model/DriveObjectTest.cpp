// The drive object against the emulated drive: authentication, the users built from the
// sensor's records (hostile ones included), writing and deleting records, the reset, the
// closing of the drive and the fatal communication error.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

#include "app/ApplicationSettings.h"
#include "app/MessageBox.h"
#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "drive/DriveDevice.h"
#include "drive/sensor/SensorCommands.h"
#include "tests/app/model/ModelFixture.h"

using modeltest::recordBytes;
using modeltest::World;

namespace {

std::vector<std::uint8_t> bytesOf(const char* latin1) {
    return std::vector<std::uint8_t>(latin1, latin1 + std::strlen(latin1));
}

TEST(DriveObject, AuthenticationResults) {
    struct Row {
        const char* what;
        std::function<void(World&)> prepare;
        QString passPhrase;
        int expected;
        bool sensorOpened;
    };
    const Row rows[] = {
        {"factory drive, factory pass phrase", [](World&) {}, QStringLiteral("KoRun"), VELTcryptDevice::AuthAccepted,
         true},
        {"wrong pass phrase", [](World&) {}, QStringLiteral("not the one"), VELTcryptDevice::AuthRefused, false},
        {"Latin-1 pass phrase",
         [](World& w) { w.drive->controller().setPassPhrase(bytesOf("\xc4pfel-und-Birnen-123456!")); },
         QString::fromUtf8("\xc3\x84pfel-und-Birnen-123456!"), VELTcryptDevice::AuthAccepted, true},
        {"sensor connection cannot open", [](World& w) { w.sensor().setCannotOpen(21); }, QStringLiteral("KoRun"),
         VELTcryptDevice::AuthFatal, false},
        {"sensor data block refused",
         [](World& w) {
             w.sensor().injectStatus(emu::EmulatedSensor::kCmdDataBlockRead, emu::EmulatedSensor::kRawNoBlock);
         },
         QStringLiteral("KoRun"), VELTcryptDevice::AuthFatal, true},
        // A drive that does not answer has refused nothing: never a wrong pass phrase.
        {"drive unplugged", [](World& w) { w.drive->unplug(); }, QStringLiteral("not the one"),
         VELTcryptDevice::AuthFatal, false},
        {"no answer to either key exchange",
         [](World& w) { w.drive->injectFault(emu::ScsiFault::FailMailboxRead, 2); }, QStringLiteral("not the one"),
         VELTcryptDevice::AuthFatal, false},
        {"one lost answer, then a refusal",
         [](World& w) { w.drive->injectFault(emu::ScsiFault::FailMailboxRead, 1); }, QStringLiteral("not the one"),
         VELTcryptDevice::AuthRefused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("auth");
        VELTcryptDevice* device = w.makeDevice();
        ASSERT_NE(device, nullptr);
        row.prepare(w);
        EXPECT_EQ(device->authenticate(row.passPhrase), row.expected);
        EXPECT_EQ(device->sensorContext() != nullptr, row.sensorOpened);
    }
}

TEST(DriveObject, UsersAreBuiltFromTheRecordsOnTheSensor) {
    World w("users");
    auto& sensor = w.sensor();
    // One user in two slots whose records disagree: the higher slot decides.
    ASSERT_TRUE(sensor.setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
    ASSERT_TRUE(sensor.setSlot(2, 101, recordBytes(0, 2, 4, "20240201", "Anne")));
    // Hostile records: cut short, without a terminator, longer than a record.
    ASSERT_TRUE(sensor.setSlot(1, 102, {0x01, 0x03, 0x00, 0x00, 0x07}));
    std::vector<std::uint8_t> unterminated(20, 'B');
    unterminated[1] = 4;
    unterminated.resize(128, 'B');
    ASSERT_TRUE(sensor.setSlot(3, 103, unterminated));
    std::vector<std::uint8_t> oversized = recordBytes(1, 8, 9, "2023x101", std::string(94, 'C'));
    oversized.resize(128, 0xEE);
    ASSERT_TRUE(sensor.setSlot(4, 104, oversized));
    // A template stored without a record: deleted at the first reading.
    ASSERT_TRUE(sensor.setSlot(5, 105, {}));

    VELTcryptDevice* device = w.loggedInDevice();
    ASSERT_NE(device, nullptr);
    const VELTcryptDevice::UserMap& users = device->users();
    EXPECT_TRUE(device->recordsLoaded());
    EXPECT_EQ(device->fingerRecords().keys(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(sensor.templateSlots()[5].used);
    EXPECT_EQ(sensor.commandsExecuted(emu::EmulatedSensor::kCmdDelete), 1u);

    ASSERT_EQ(users.keys(), (QList<int>{4, 7, 9, 0x42424242}));
    const VELTcryptUser* anne = users.value(4);
    EXPECT_EQ(anne->name(), QStringLiteral("Anne"));
    EXPECT_EQ(anne->permission, 0);
    EXPECT_EQ(anne->registrationDate, QDate(2024, 2, 1));
    EXPECT_EQ(anne->fingers(), (QMap<int, int>{{2, 2}, {6, 0}}));
    EXPECT_TRUE(anne->stored);

    const VELTcryptUser* shortOne = users.value(7);
    EXPECT_EQ(shortOne->name(), QString());
    EXPECT_FALSE(shortOne->registrationDate.isValid());
    EXPECT_EQ(shortOne->fingers(), (QMap<int, int>{{3, 1}}));

    const VELTcryptUser* longOne = users.value(9);
    EXPECT_EQ(longOne->name(), QString(79, QLatin1Char('C')));
    // "2023x101": the month reads as far as it has digits (0): no valid date.
    EXPECT_FALSE(longOne->registrationDate.isValid());

    const VELTcryptUser* unterminatedOne = users.value(0x42424242);
    EXPECT_EQ(unterminatedOne->name(), QString(79, QLatin1Char('B')));
    EXPECT_EQ(unterminatedOne->fingers(), (QMap<int, int>{{4, 3}}));

    // The list is read once; every call builds new users from it.
    const std::size_t lists = sensor.commandsExecuted(emu::EmulatedSensor::kCmdList);
    device->users();
    EXPECT_EQ(sensor.commandsExecuted(emu::EmulatedSensor::kCmdList), lists);
    EXPECT_EQ(device->users().size(), 4);
}

TEST(DriveObject, NewUserTakesTheSmallestFreeId) {
    struct Row {
        std::vector<std::uint32_t> ids;
        int expected;
    };
    const Row rows[] = {{{}, 0}, {{0, 1, 3}, 2}, {{1}, 0}, {{0, 1, 2}, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        World w("newuser");
        for (std::size_t i = 0; i < row.ids.size(); ++i)
            ASSERT_TRUE(w.sensor().setSlot(static_cast<unsigned>(i), 200 + static_cast<std::uint32_t>(i),
                                           recordBytes(1, 0, row.ids[i], "20240101", "u" + std::to_string(i))));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        const VELTcryptUser user(device);
        EXPECT_EQ(user.userId, row.expected);
        EXPECT_FALSE(user.stored);
        EXPECT_EQ(user.permission, 1);
        EXPECT_EQ(user.registrationDate, QDate::currentDate());
    }
}

TEST(DriveObject, UsersWriteAndDeleteTheirRecords) {
    World w("store");
    auto& sensor = w.sensor();
    ASSERT_TRUE(sensor.setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
    VELTcryptDevice* device = w.loggedInDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(*device->users().value(4));
    const auto dataSets = [&] { return sensor.commandsExecuted(emu::EmulatedSensor::kCmdDataSet); };

    // A stored user gaining a finger writes exactly that finger's record.
    ASSERT_TRUE(sensor.setSlot(1, 101, {}));  // the template a new enrolment stored
    ASSERT_TRUE(user.addFingerTemplate(7, 1));
    EXPECT_FALSE(user.addFingerTemplate(7, 1));
    EXPECT_EQ(dataSets(), 1u);
    EXPECT_EQ(sensor.templateSlots()[1].data, recordBytes(1, 7, 4, "20240131", "Anna"));
    EXPECT_EQ(device->fingerRecords().size(), 2);

    // A renamed user rewrites every finger's record; an unchanged one writes none.
    user.setName(QStringLiteral("Bob"));
    EXPECT_FALSE(user.stored);
    user.saveRecords(-1);
    EXPECT_TRUE(user.stored);
    EXPECT_EQ(dataSets(), 3u);
    EXPECT_EQ(sensor.templateSlots()[0].data, recordBytes(1, 6, 4, "20240131", "Bob"));
    EXPECT_EQ(sensor.templateSlots()[1].data, recordBytes(1, 7, 4, "20240131", "Bob"));
    user.saveRecords(-1);
    user.setName(QStringLiteral("Bob"));
    EXPECT_TRUE(user.stored);
    EXPECT_EQ(dataSets(), 3u);
    EXPECT_EQ(device->fingerRecords().value(1)->name(), QStringLiteral("Bob"));

    // Removing a finger deletes its template and record.
    EXPECT_TRUE(user.removeFingerTemplate(6));
    EXPECT_FALSE(user.removeFingerTemplate(6));
    EXPECT_FALSE(sensor.templateSlots()[0].used);
    EXPECT_EQ(device->fingerRecords().keys(), (QList<int>{1}));

    // A new user without fingers writes nothing and stays unsaved.
    VELTcryptUser fresh(device);
    fresh.setName(QStringLiteral("Carl"));
    fresh.saveRecords(-1);
    EXPECT_FALSE(fresh.stored);
    EXPECT_EQ(dataSets(), 3u);

    // Removing every template leaves the user's map as it was; the user is gone from the
    // next list of users.
    user.removeAllFingerTemplates();
    EXPECT_EQ(user.fingers().size(), 1);
    EXPECT_TRUE(device->fingerRecords().isEmpty());
    EXPECT_TRUE(device->users().isEmpty());
    EXPECT_FALSE(device->errorReported());
}

TEST(DriveObject, EnrolmentIsRefusedWithTenRecords) {
    for (const int records : {9, 10}) {
        SCOPED_TRACE(records);
        World w("full");
        for (int i = 0; i < records; ++i)
            ASSERT_TRUE(w.sensor().setSlot(static_cast<unsigned>(i), 300 + static_cast<std::uint32_t>(i),
                                           recordBytes(1, static_cast<std::uint8_t>(i), 1, "20240101", "Full")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        modeltest::EventRecorder receiver;
        EXPECT_EQ(device->startEnroll(&receiver), records < 10);
        EXPECT_EQ(device->worker() != nullptr, records < 10);
        device->waitWorker();
        EXPECT_EQ(device->worker(), nullptr);
    }
}

TEST(DriveObject, ResetRestoresTheFactorySettings) {
    const QString phrase = QStringLiteral("ABCDEFGHabcdefgh12345678");
    for (const bool alsoRemoveFingers : {false, true}) {
        SCOPED_TRACE(alsoRemoveFingers);
        World w("reset");
        w.drive->controller().setPassPhrase(bytesOf("ABCDEFGHabcdefgh12345678"));
        w.drive->controller().setMode(1);
        ASSERT_TRUE(w.sensor().setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
        ASSERT_TRUE(w.sensor().setSlot(3, 101, recordBytes(1, 5, 4, "20240131", "Anna")));
        ASSERT_TRUE(w.sensor().setSlot(4, 102, recordBytes(0, 1, 5, "20240131", "Ben")));
        // A second record for one user and finger: the user keeps one of the two slots.
        ASSERT_TRUE(w.sensor().setSlot(6, 103, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.makeDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->authenticate(phrase), VELTcryptDevice::AuthAccepted);
        device->resetDrive(alsoRemoveFingers);
        EXPECT_FALSE(device->errorReported());
        EXPECT_EQ(w.drive->controller().passPhrase(), bytesOf(settings::FactoryPassPhrase));
        EXPECT_EQ(w.drive->controller().mode(), 0);
        int used = 0;
        for (const auto& slot : w.sensor().templateSlots()) used += slot.used ? 1 : 0;
        EXPECT_EQ(used, alsoRemoveFingers ? 0 : 4);
    }
}

// No template without a record: when the record of a template just stored cannot be
// written, the template goes too as long as the sensor link answers; a slot that already
// had a record keeps its template. Either way the fatal path follows.
TEST(DriveObject, ARecordThatCannotBeWrittenTakesItsNewTemplateAlong) {
    struct Row {
        const char* what;
        unsigned slot;
        std::function<void(World&)> fault;
        bool templateLeft;
    };
    const auto refused = [](World& w) {
        w.sensor().injectStatus(emu::EmulatedSensor::kCmdDataSet, emu::EmulatedSensor::kRawBadSlot);
    };
    const Row rows[] = {
        {"new template, record refused", 1, refused, false},
        // Nothing more can be sent over a link that broke: the next log-in's clean-up
        // deletes the template.
        {"new template, sensor silent", 1, [](World& w) { w.sensor().setSilent(true); }, true},
        {"recorded template, record refused", 0, refused, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("orphan");
        ASSERT_TRUE(w.sensor().setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->fingerRecords().size(), 1);
        ASSERT_TRUE(w.sensor().setSlot(1, 101, {}));  // what an enrolment just stored
        int boxes = 0;
        VELTcryptDevice::setFatalMessageHandler([&](const QString&, const QString&) { ++boxes; });
        VELTcryptDevice::setExitHandler([] {});
        row.fault(w);
        const std::vector<std::uint8_t> before = w.sensor().templateSlots()[row.slot].data;
        VELTcryptUser anna(*device->users().value(4));
        const FingerRecord record = anna.record(7);
        device->storeFingerRecord(static_cast<int>(row.slot), &record);
        EXPECT_EQ(boxes, 1);
        w.sensor().setSilent(false);
        EXPECT_EQ(w.sensor().templateSlots()[row.slot].used, row.templateLeft);
        if (row.templateLeft) {
            EXPECT_EQ(w.sensor().templateSlots()[row.slot].data, before);
        }
        EXPECT_TRUE(w.sensor().templateSlots()[0].used);
    }
}

// Closing always asks the library for the control value 12; the library sends it whenever
// the drive can still take it (also over a sensor link that broke, the usual state on the
// fatal path), and nothing without a sensor connection or a drive.
// A reset whose pass phrase change fails once its commit may have reached the drive tells
// the administrator that the drive may now expect the factory pass phrase; one that fails
// before says nothing of the kind. Either way the drive holds the old or the factory one.
TEST(DriveObject, AFailedResetSaysWhichPassPhraseMayHold) {
    const char* old = "ABCDEFGHabcdefgh12345678";
    const QString note = QStringLiteral(
        "The drive may now expect the factory pass phrase. If this tool asks for the pass phrase when it starts "
        "again, enter the previous one.");
    const QString tail = QStringLiteral(" Please quit this application, unplug and replug the Vorda VELT drive.");
    struct Row {
        const char* what;
        World::Wrap wrap;
        std::function<void(World&)> fault;
        QString text;
        const char* phraseAfter;
    };
    const auto nothing = [](World&) {};
    const Row rows[] = {
        {"commit carried, its answer lost",
         [](auto drive) { return std::make_shared<modeltest::CommitFailingDisk>(drive, true); }, nothing,
         note + tail, settings::FactoryPassPhrase},
        {"commit lost on the way",
         [](auto drive) { return std::make_shared<modeltest::CommitFailingDisk>(drive, false); }, nothing,
         note + tail, old},
        {"echo spoilt: the change is called off", nullptr,
         [](World& w) { w.drive->controller().corruptNextEcho(); }, tail, old},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("reset-commit", row.wrap);
        w.drive->controller().setPassPhrase(bytesOf(old));
        VELTcryptDevice* device = w.makeDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->authenticate(QString::fromLatin1(old)), VELTcryptDevice::AuthAccepted);
        std::vector<QString> texts;
        VELTcryptDevice::setFatalMessageHandler([&](const QString&, const QString& t) { texts.push_back(t); });
        VELTcryptDevice::setExitHandler([] {});
        row.fault(w);
        device->resetDrive(false);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], row.text);
        EXPECT_EQ(w.drive->controller().passPhrase(), bytesOf(row.phraseAfter));
    }
}

TEST(DriveObject, ClosingAsksTheLibraryForTheControlValue) {
    // A command the sensor never answers closes the link for good.
    const auto breakLink = [](World& w, VELTcryptDevice* device) {
        w.sensor().setSilent(true);
        std::uint16_t length = 0;
        const std::uint8_t* data = nullptr;
        EXPECT_NE(PTDataBlockRead(device->sensorContext(), 3, &length, &data), PTSuccess);
        EXPECT_EQ(device->sensorContext()->linkOpen, 0u);
        w.sensor().setSilent(false);
    };
    struct Row {
        const char* what;
        int authentication;  // -1: none
        std::function<void(World&)> beforeLogIn;
        std::function<void(World&, VELTcryptDevice*)> beforeClose;
        bool applyOnClose;
        bool expectControl;
        bool expectReleased;
    };
    const auto nothing = [](World&) {};
    const auto nothingMore = [](World&, VELTcryptDevice*) {};
    const Row rows[] = {
        {"never authenticated", -1, nothing, nothingMore, false, false, false},
        {"sensor link open", VELTcryptDevice::AuthAccepted, nothing, nothingMore, false, true, false},
        {"sensor link broken", VELTcryptDevice::AuthAccepted, nothing, breakLink, false, true, false},
        {"released on close", VELTcryptDevice::AuthAccepted, nothing, nothingMore, true, true, true},
        {"sensor link broken, released on close", VELTcryptDevice::AuthAccepted, nothing, breakLink, true, true, true},
        {"sensor could not be opened", VELTcryptDevice::AuthFatal, [](World& w) { w.sensor().setCannotOpen(21); },
         nothingMore, false, false, false},
        {"drive unplugged", VELTcryptDevice::AuthAccepted, nothing,
         [](World& w, VELTcryptDevice*) { w.drive->unplug(); }, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("close");
        row.beforeLogIn(w);
        VELTcryptDevice* device = w.makeDevice();
        ASSERT_NE(device, nullptr);
        if (row.authentication >= 0) {
            ASSERT_EQ(device->authenticate(QStringLiteral("KoRun")), row.authentication);
        }
        row.beforeClose(w, device);
        device->applyOnClose = row.applyOnClose;
        const std::vector<std::uint8_t> before = w.sensor().controlBytes();
        EXPECT_TRUE(device->closeDevice());
        std::vector<std::uint8_t> sent = w.sensor().controlBytes();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(sent, row.expectControl ? std::vector<std::uint8_t>{12} : std::vector<std::uint8_t>{});
        EXPECT_EQ(w.drive->lockState() != emu::LockState::Locked, row.expectReleased);

        // A second close sends nothing and fails, and so does cleaning the list up.
        EXPECT_FALSE(device->closeDevice());
        EXPECT_EQ(w.sensor().controlBytes().size(), before.size() + sent.size());
        EXPECT_FALSE(cleanDeviceList());
        EXPECT_TRUE(theDeviceList.isEmpty());
    }
}

TEST(DriveObject, FatalErrorClosesEveryDriveShowsOneBoxAndQuits) {
    World w("fatal");
    VELTcryptDevice* device = w.loggedInDevice();
    ASSERT_NE(device, nullptr);
    int exits = 0;
    VELTcryptDevice::setExitHandler([&] { ++exits; });
    QString caption, shown;
    int icon = -1;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        shown = box->text();
        icon = box->icon();
        ASSERT_NE(box->defaultButton(), nullptr);
        box->defaultButton()->click();
    });
    const std::size_t controlsBefore = w.sensor().controlBytes().size();

    // Writing a record to a slot without a template fails on the sensor.
    FingerRecord record;
    record.setName(QStringLiteral("Eve"));
    device->storeFingerRecord(6, &record);

    EXPECT_EQ(exits, 1);
    EXPECT_EQ(caption, QStringLiteral("Vorda VELT drive"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(shown, messageBoxText(
                         QStringLiteral("The communication with the Vorda VELT drive has failed for an unknown reason."),
                         QStringLiteral(" Please quit this application, unplug and replug the Vorda VELT drive.")));
    EXPECT_TRUE(theDeviceList.isEmpty());
    EXPECT_TRUE(device->closed());
    EXPECT_EQ(w.sensor().controlBytes().size(), controlsBefore + 1);

    // Once on the fatal path the drive object sends nothing and reports nothing again.
    VELTcryptDevice::setFatalMessageHandler([&](const QString&, const QString&) { ++exits; });
    device->reportError(QStringLiteral("again"), QString());
    device->storeFingerRecord(6, &record);
    device->resetDrive(true);
    EXPECT_EQ(exits, 1);
}

// Debug lines written while an object of this kind lives.
class DebugLines {
public:
    DebugLines() {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines().push_back(text);
        });
    }
    ~DebugLines() { qInstallMessageHandler(previous_); }
    static std::vector<QString>& lines() {
        static std::vector<QString> all;
        return all;
    }
    bool contains(const QString& start) const {
        for (const QString& line : lines())
            if (line.startsWith(start)) return true;
        return false;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// On the GUI thread a sensor that refuses to list the records, or to delete a template,
// is the fatal communication error: logged, shown once, every drive closed.
TEST(DriveObject, RecordListOrDeleteFailureIsFatal) {
    struct Row {
        const char* what;
        std::function<void(World&)> arrange;  // before the drive object opens
        std::function<void(World&, VELTcryptDevice*)> act;
        QString debugLine;
        std::vector<unsigned> slotsLeft;
    };
    const auto refuseDelete = [](World& w) {
        w.sensor().injectStatus(emu::EmulatedSensor::kCmdDelete, emu::EmulatedSensor::kRawBadSlot);
    };
    const Row rows[] = {
        {"record list refused",
         [](World& w) {
             w.sensor().injectStatus(emu::EmulatedSensor::kCmdList, emu::EmulatedSensor::kRawUnknownCommand);
         },
         [](World&, VELTcryptDevice* d) { EXPECT_TRUE(d->users().isEmpty()); }, QStringLiteral("PTFingerList failed"),
         {0}},
        {"template without a record cannot be deleted",
         [&](World& w) {
             ASSERT_TRUE(w.sensor().setSlot(2, 77, {}));
             refuseDelete(w);
         },
         [](World&, VELTcryptDevice* d) { d->users(); }, QStringLiteral("PTDeleteFinger 2 failed"), {0, 2}},
        {"a user's fingerprint cannot be deleted", [](World&) {},
         [&](World& w, VELTcryptDevice* d) {
             ASSERT_EQ(d->users().size(), 1);
             refuseDelete(w);
             VELTcryptUser anna(*d->users().value(4));
             anna.removeFingerTemplate(6);
         },
         QStringLiteral("PTDeleteFinger 0 failed"), {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("records-fatal");
        ASSERT_TRUE(w.sensor().setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
        row.arrange(w);
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        int boxes = 0;
        int exits = 0;
        VELTcryptDevice::setFatalMessageHandler([&](const QString&, const QString&) { ++boxes; });
        VELTcryptDevice::setExitHandler([&] { ++exits; });
        const std::size_t controlsBefore = w.sensor().controlBytes().size();
        {
            DebugLines debug;
            row.act(w, device);
            EXPECT_TRUE(debug.contains(row.debugLine)) << row.debugLine.toStdString();
        }
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(exits, 1);
        EXPECT_TRUE(device->errorReported());
        EXPECT_TRUE(device->closed());
        EXPECT_TRUE(theDeviceList.isEmpty());
        EXPECT_EQ(w.sensor().controlBytes().size(), controlsBefore + 1);  // the sensor was closed
        std::vector<unsigned> used;
        const auto all = w.sensor().templateSlots();
        for (unsigned s = 0; s < all.size(); ++s)
            if (all[s].used) used.push_back(s);
        EXPECT_EQ(used, row.slotsLeft);
    }
}

// The fatal error's default headline says so when the drive no longer answers (the
// library's last exchange, the close included, got nothing back), and keeps the general
// one when the drive answers but the sensor does not, or answers with an error.
TEST(DriveObject, FatalErrorSaysWhenTheDriveNoLongerResponds) {
    const QString noLonger = QStringLiteral("The Vorda VELT drive no longer responds.");
    const QString unknown =
        QStringLiteral("The communication with the Vorda VELT drive has failed for an unknown reason.");
    FingerRecord record;
    record.setName(QStringLiteral("Eve"));
    struct Row {
        const char* what;
        std::function<void(World&)> fault;
        std::function<void(VELTcryptDevice*)> action;
        QString headline;
    };
    const auto storeRecord = [&record](VELTcryptDevice* d) { d->storeFingerRecord(0, &record); };
    const Row rows[] = {
        {"record written to an unplugged drive", [](World& w) { w.drive->unplug(); }, storeRecord, noLonger},
        {"record written while the mailbox stays silent",
         [](World& w) { w.drive->injectFault(emu::ScsiFault::FailMailboxRead, 100000); }, storeRecord, noLonger},
        {"record written to a silent sensor", [](World& w) { w.sensor().setSilent(true); }, storeRecord, unknown},
        {"record refused by the sensor",
         [](World& w) { w.sensor().injectStatus(emu::EmulatedSensor::kCmdDataSet, emu::EmulatedSensor::kRawBadSlot); },
         storeRecord, unknown},
        {"reset of an unplugged drive", [](World& w) { w.drive->unplug(); },
         [](VELTcryptDevice* d) { d->resetDrive(false); }, noLonger},
        {"a given headline stays", [](World& w) { w.drive->unplug(); },
         [](VELTcryptDevice* d) { d->reportError(QStringLiteral("Disk initialization failed."), QString()); },
         QStringLiteral("Disk initialization failed.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        World w("no-longer");
        ASSERT_TRUE(w.sensor().setSlot(0, 100, recordBytes(1, 6, 4, "20240131", "Anna")));
        VELTcryptDevice* device = w.loggedInDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->fingerRecords().size(), 1);
        std::vector<QString> headlines;
        VELTcryptDevice::setFatalMessageHandler([&](const QString& h, const QString&) { headlines.push_back(h); });
        VELTcryptDevice::setExitHandler([] {});
        row.fault(w);
        row.action(device);
        ASSERT_EQ(headlines.size(), 1u);
        EXPECT_EQ(headlines[0], row.headline);
    }
}

TEST(DriveObject, FatalErrorKeepsAGivenHeadlineAndText) {
    World w("fatal-text");
    VELTcryptDevice* device = w.makeDevice();
    ASSERT_NE(device, nullptr);
    std::vector<std::pair<QString, QString>> boxes;
    VELTcryptDevice::setFatalMessageHandler([&](const QString& h, const QString& t) { boxes.emplace_back(h, t); });
    VELTcryptDevice::setExitHandler([] {});
    device->reportError(QStringLiteral("Disk initialization failed."), QStringLiteral("The system said no."));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("Disk initialization failed."));
    EXPECT_EQ(boxes[0].second,
              QStringLiteral("The system said no. Please quit this application, unplug and replug the Vorda VELT drive."));
}

}  // namespace
