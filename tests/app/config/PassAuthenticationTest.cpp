// The pass phrase dialog against a configured emulated drive: the right phrase opens the
// drive and loads its users, a wrong one is refused after the job's pause and the fields
// come back empty, Cancel stops whatever runs, and a drive whose users cannot be read is
// the fatal error.
#include <gtest/gtest.h>

#include <cstring>

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/WorkerThreads.h"
#include "app/forms/PassAuthentication.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/app/wizard/FormPixels.h"
#include "tests/app/wizard/PassPhraseAccents.h"
#include "tests/support/TextFit.h"
#include "tests/support/Typing.h"

namespace {

using configtest::ConfiguredDriveTest;
using testsupport::typeAtCursor;
using testsupport::typeInto;

class PassAuthenticationTest : public ConfiguredDriveTest {};

void typePhrase(PassAuthentication& dialog, const QString& phrase) {
    dialog.PassLineEdit00->setText(phrase.mid(0, 8));
    dialog.PassLineEdit01->setText(phrase.mid(8, 8));
    dialog.PassLineEdit02->setText(phrase.mid(16, 8));
}

TEST_F(PassAuthenticationTest, FormAtStart) {
    PassAuthentication dialog;
    EXPECT_EQ(dialog.objectName(), "PassAuthentication");
    EXPECT_EQ(dialog.windowTitle(), "Vorda VELT drive");
    EXPECT_EQ(dialog.authenticationTextLabel->text(), "Please enter your pass phrase to access the configuration tool.");
    EXPECT_EQ(dialog.welcomeTextLabel->text(), "<b>Welcome</b>");
    EXPECT_EQ(dialog.CancelPushButton->text(), "Cancel");
    EXPECT_FALSE(dialog.ConfigurePushButton->isEnabled());
    EXPECT_TRUE(dialog.ConfigurePushButton->isHidden());
    for (QLineEdit* field : {dialog.PassLineEdit00, dialog.PassLineEdit01, dialog.PassLineEdit02}) {
        EXPECT_EQ(field->maxLength(), 8);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    // Pasting more than a field holds keeps the first eight characters.
    dialog.PassLineEdit01->setText("0123456789AB");
    EXPECT_EQ(dialog.PassLineEdit01->text(), "01234567");
}

// Each row: what is typed first, and whether the drive accepts it. A refused phrase is
// followed by Cancel.
TEST_F(PassAuthenticationTest, CheckTable) {
    struct Row {
        const char* name;
        QString phrase;
        bool cancelAtOnce;
        int expectResult;
        bool cancelWhileChecking = false;
    };
    const Row rows[] = {
        {"right phrase", QString::fromLatin1(configtest::kPassPhrase), false, 1},
        {"wrong phrase, then cancel", QStringLiteral("ABCDEFGHijklmnop1234567X"), false, 0},
        {"cancel before typing", QString(), true, 0},
        {"cancel while checking", QString::fromLatin1(configtest::kPassPhrase), false, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sensor().setSlot(3, 7, configtest::recordBytes(4, 6, 1, QStringLiteral("Carla")));
        VELTcryptDevice* device = findDevice();
        ASSERT_NE(device, nullptr);

        PassAuthentication dialog(nullptr, nullptr, false,
                                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        bool refusedSeen = false;
        std::uint64_t typedAt = 0;
        std::uint64_t refusedAt = 0;
        configtest::whenModal<PassAuthentication>([&](PassAuthentication* d) {
            EXPECT_TRUE(textfit::allTextsFit(d));
            if (row.cancelAtOnce) {
                d->CancelPushButton->click();
                return;
            }
            typedAt = clock->now64();
            typePhrase(*d, row.phrase);
            // The 24th character locks the fields and starts the check.
            EXPECT_FALSE(d->PassButtonGroup->isEnabled());
            if (row.expectResult == 1) return;  // the done event closes the dialog
            if (row.cancelWhileChecking) {
                d->CancelPushButton->click();  // stops the job before the dialog closes
                return;
            }
            ASSERT_TRUE(configtest::pumpUntil([&] {
                return d->authenticationTextLabel->text() == "You entered a wrong pass phrase. Please try again.";
            }));
            refusedSeen = true;
            refusedAt = clock->now64();
            EXPECT_TRUE(textfit::allTextsFit(d));
            EXPECT_TRUE(d->PassButtonGroup->isEnabled());
            EXPECT_TRUE(d->PassLineEdit00->text().isEmpty());
            EXPECT_TRUE(d->PassLineEdit01->text().isEmpty());
            EXPECT_TRUE(d->PassLineEdit02->text().isEmpty());
            d->CancelPushButton->click();
        });
        const int result = dialog.exec(device);
        EXPECT_EQ(result, row.expectResult);
        // Cancel stops and discards the job; after success the finished job waits for the
        // next one.
        if (row.expectResult == 0) {
            EXPECT_EQ(device->worker(), nullptr);
        }
        if (row.expectResult == 1) {
            ASSERT_EQ(device->users().size(), 1);
            EXPECT_EQ(device->users().first()->name(), "Carla");
            EXPECT_TRUE(dialog.PassLineEdit00->text().isEmpty());
            EXPECT_TRUE(dialog.PassLineEdit02->text().isEmpty());
        }
        if (!row.cancelAtOnce && !row.cancelWhileChecking && row.expectResult == 0) {
            EXPECT_TRUE(refusedSeen);
            EXPECT_GE(refusedAt - typedAt, 750u);  // the job's pause, on the virtual clock
        }
        cleanDeviceList();
    }
}

// Filling the fields in any order starts one check, on the change that fills the last.
TEST_F(PassAuthenticationTest, CheckStartsWhenAllThreeFieldsAreFull) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    PassAuthentication dialog;
    const QString phrase = QString::fromLatin1(configtest::kPassPhrase);
    configtest::whenModal<PassAuthentication>([&](PassAuthentication* d) {
        d->PassLineEdit02->setText(phrase.mid(16, 8));
        d->PassLineEdit00->setText(phrase.mid(0, 8));
        EXPECT_TRUE(d->PassButtonGroup->isEnabled());
        d->PassLineEdit01->setText(phrase.mid(8, 7));
        EXPECT_TRUE(d->PassButtonGroup->isEnabled());
        d->PassLineEdit01->setText(phrase.mid(8, 8));
        EXPECT_FALSE(d->PassButtonGroup->isEnabled());
    });
    EXPECT_EQ(dialog.exec(device), 1);
    // The job may still be ending; it goes while the dialog it reported to still exists.
    device->waitWorker();
}

// Progress values other than 0 and 1 leave the status line alone; 0 and 1 set it.
TEST_F(PassAuthenticationTest, ProgressEventsTable) {
    PassAuthentication dialog;
    const QString prompt = dialog.authenticationTextLabel->text();
    struct Row {
        int value;
        QString expect;
    };
    const Row rows[] = {{7, prompt}, {0, "Connecting to the VELT..."}, {-1, "Connecting to the VELT..."},
                        {1, "Getting user list..."}, {2, "Getting user list..."}};
    for (const Row& row : rows) {
        ProgressEvent event(row.value);
        EXPECT_TRUE(QApplication::sendEvent(&dialog, &event));
        EXPECT_EQ(dialog.authenticationTextLabel->text(), row.expect) << row.value;
    }
}

// The focus moves on by itself from a full field to the next one, never from the last.
// Each row types into the field that has the focus, as a user does.
TEST_F(PassAuthenticationTest, FocusMovesOnFromAFullField) {
    PassAuthentication dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_EQ(QApplication::focusWidget(), dialog.PassLineEdit00);
    struct Row {
        QLineEdit* field;
        QString text;
        QLineEdit* expectFocus;
    };
    const Row rows[] = {
        {dialog.PassLineEdit00, "1234567", dialog.PassLineEdit00},
        {dialog.PassLineEdit00, "12345678", dialog.PassLineEdit01},
        {dialog.PassLineEdit01, "abcdefgh", dialog.PassLineEdit02},
        {dialog.PassLineEdit02, "ABCDEFG", dialog.PassLineEdit02},
        {dialog.PassLineEdit00, "1234567", dialog.PassLineEdit00},  // one character deleted
        {dialog.PassLineEdit00, "12345678", dialog.PassLineEdit01}, // full again: on once more
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        row.field->setFocus();
        row.field->setText(row.text);
        EXPECT_EQ(QApplication::focusWidget(), row.expectFocus);
    }
    // The field the focus moved to has its text selected, so that typing replaces it.
    EXPECT_EQ(dialog.PassLineEdit01->selectedText(), "abcdefgh");
    EXPECT_TRUE(dialog.PassButtonGroup->isEnabled());  // 23 characters: no check yet
    dialog.PassLineEdit02->setFocus();
    dialog.PassLineEdit02->setText("ABCDEFGH");
    EXPECT_FALSE(dialog.PassButtonGroup->isEnabled());
    EXPECT_FALSE(dialog.PassLineEdit02->hasFocus());
}

// Each field shows its eight mask characters whole, in the fixed-pitch font it really uses.
TEST_F(PassAuthenticationTest, FieldsShowAllEightMaskCharacters) {
    PassAuthentication dialog;
    dialog.show();
    for (QLineEdit* field : {dialog.PassLineEdit00, dialog.PassLineEdit01, dialog.PassLineEdit02}) {
        SCOPED_TRACE(field->objectName().toStdString());
        EXPECT_TRUE(QFontInfo(field->font()).fixedPitch());
        EXPECT_TRUE(formpixels::showsWhole(field, QStringLiteral("WWWWWWWW")));
    }
}

// The fields take only what the drive can store and say why on the status line; a phrase
// with anything else starts no check. A phrase with accented letters opens the drive that
// was set up with it.
TEST_F(PassAuthenticationTest, FieldsTakeOnlyWhatTheDriveCanStore) {
    const char accented[] = "\xc9t\xe9 \xe0 la plage, \xe7" "a br\xfble";
    ASSERT_EQ(std::strlen(accented), 24u);
    plugDrive("velt-config", accented, 0);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    PassAuthentication dialog;
    const QString prompt = dialog.authenticationTextLabel->text();
    const QString why = QStringLiteral("The VELT can only store Western European letters, digits and signs.");
    configtest::whenModal<PassAuthentication>([&](PassAuthentication* d) {
        typeInto(d->PassLineEdit00, QString::fromUtf8("ab\xd0\x96"));
        EXPECT_EQ(d->PassLineEdit00->text(), "ab");
        EXPECT_EQ(d->authenticationTextLabel->text(), why);
        typeInto(d->PassLineEdit00, QStringLiteral("c"));
        EXPECT_EQ(d->authenticationTextLabel->text(), prompt);

        // Text put into the fields by other means starts no check.
        typePhrase(*d, QString(24, QChar(0x0416)));
        EXPECT_TRUE(d->PassButtonGroup->isEnabled());
        EXPECT_EQ(device->worker(), nullptr);
        EXPECT_EQ(d->authenticationTextLabel->text(), why);

        for (QLineEdit* field : {d->PassLineEdit00, d->PassLineEdit01, d->PassLineEdit02}) field->clear();
        const QString phrase = QString::fromLatin1(accented);
        typeInto(d->PassLineEdit00, phrase.mid(0, 8));
        typeInto(d->PassLineEdit01, phrase.mid(8, 8));
        typeInto(d->PassLineEdit02, phrase.mid(16, 8));
        EXPECT_FALSE(d->PassButtonGroup->isEnabled());  // the check runs; its end closes the dialog
    });
    EXPECT_EQ(dialog.exec(device), 1);
    // The job may still be ending; it goes while the dialog it reported to still exists.
    device->waitWorker();
}

// An accent typed after its letter goes onto it, in a full field too and after the cursor
// moved on; one that makes no letter the drive stores is refused on the status line.
TEST_F(PassAuthenticationTest, AccentsTypedAfterTheirLetterGoOntoIt) {
    const QString why = QStringLiteral("The VELT can only store Western European letters, digits and signs.");
    for (const passphraseaccents::Row& row : passphraseaccents::rows()) {
        SCOPED_TRACE(row.what);
        PassAuthentication dialog;
        const QString prompt = dialog.authenticationTextLabel->text();
        QLineEdit* const fields[3] = {dialog.PassLineEdit00, dialog.PassLineEdit01, dialog.PassLineEdit02};
        dialog.show();
        for (int i = 0; i < 3; ++i) fields[i]->setText(row.before[i]);
        fields[row.startField]->setFocus();
        fields[row.startField]->setCursorPosition(0);
        typeAtCursor(&dialog, row.typed);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(fields[i]->text(), row.fields[i]) << "field " << i;
        EXPECT_EQ(dialog.focusWidget(), fields[row.cursorField]);
        EXPECT_EQ(dialog.authenticationTextLabel->text(), row.note ? why : prompt);
    }

    // An accent that an input method hands over goes the same way as a typed one.
    {
        PassAuthentication dialog;
        dialog.show();
        typeAtCursor(&dialog, QStringLiteral("abcdefge"));
        QInputMethodEvent accent;
        accent.setCommitString(QString(QChar(0x0301)));
        QApplication::sendEvent(dialog.focusWidget(), &accent);
        EXPECT_EQ(dialog.PassLineEdit00->text(), QString::fromUtf8("abcdefg\xc3\xa9"));
        EXPECT_EQ(dialog.focusWidget(), dialog.PassLineEdit01);
    }

    // A phrase whose eighth and sixteenth letters are typed as letter and accent opens the
    // drive set up with the accented letters.
    const char phrase[] = "Bon caf\xe9noir th\xe9ou lait!";
    ASSERT_EQ(std::strlen(phrase), 24u);
    plugDrive("velt-config", phrase, 0);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    PassAuthentication dialog;
    configtest::whenModal<PassAuthentication>([&](PassAuthentication* d) {
        typeAtCursor(d, QString::fromUtf8("Bon cafe\xcc\x81noir the\xcc\x81ou lait!"));
        // The check runs with what the fields hold; any other phrase would only be refused.
        const QString typed = d->PassLineEdit00->text() + d->PassLineEdit01->text() + d->PassLineEdit02->text();
        EXPECT_EQ(typed, QString::fromLatin1(phrase));
        if (typed != QString::fromLatin1(phrase)) d->reject();
    });
    EXPECT_EQ(dialog.exec(device), 1);
    device->waitWorker();
}

// Types the right phrase into the dialog and expects the fatal path: one box, then the
// program's end (here the dialog's end with 7). Fields that come back ask for another try:
// the failure was taken for a wrong phrase, and the dialog would wait for ever, so the test
// closes it and fails instead.
void expectFatalOnceAfterTheRightPhrase(VELTcryptDevice* device) {
    int boxes = 0;
    PassAuthentication dialog;
    VELTcryptDevice::setFatalMessageHandler([&](const QString&, const QString&) { ++boxes; });
    VELTcryptDevice::setExitHandler([&] { dialog.done(7); });
    configtest::whenModal<PassAuthentication>([&](PassAuthentication* d) {
        typePhrase(*d, QString::fromLatin1(configtest::kPassPhrase));
        configtest::pumpUntil([&] { return !d->isVisible() || d->PassButtonGroup->isEnabled(); });
        if (d->isVisible()) {
            ADD_FAILURE() << "the dialog asks for the pass phrase again";
            d->done(-1);
        }
    });
    EXPECT_EQ(dialog.exec(device), 7);
    VELTcryptDevice::setFatalMessageHandler(nullptr);
    VELTcryptDevice::setExitHandler(nullptr);
    EXPECT_EQ(boxes, 1);
}

// The drive takes the phrase but its sensor cannot be opened: the fatal path, once.
TEST_F(PassAuthenticationTest, SensorFailureAfterTheRightPhraseIsFatal) {
    sensor().setCannotOpen(21);
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    expectFatalOnceAfterTheRightPhrase(device);
    EXPECT_TRUE(theDeviceList.isEmpty());  // every drive object closed and deleted
    sensor().setCannotOpen(0);
}

// The right phrase, but the job cannot read the users: the sensor refuses the record list,
// or cannot delete a template left without a record. Not a wrong pass phrase: the fatal
// path, once, and the dialog never reports success.
TEST_F(PassAuthenticationTest, UsersThatCannotBeReadAreFatal) {
    struct Row {
        const char* name;
        std::function<void(emu::EmulatedSensor&)> arrange;
    };
    const Row rows[] = {
        {"record list refused",
         [](emu::EmulatedSensor& s) {
             s.injectStatus(emu::EmulatedSensor::kCmdList, emu::EmulatedSensor::kRawUnknownCommand);
         }},
        {"template without a record cannot be deleted",
         [](emu::EmulatedSensor& s) {
             s.setSlot(3, 77, {});
             s.injectStatus(emu::EmulatedSensor::kCmdDelete, emu::EmulatedSensor::kRawBadSlot);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned s = 0; s < 10; ++s) sensor().clearSlot(s);
        sensor().setSlot(0, 10, configtest::recordBytes(1, 2, 1, QStringLiteral("Olga")));
        row.arrange(sensor());
        VELTcryptDevice* device = findDevice();
        ASSERT_NE(device, nullptr);
        expectFatalOnceAfterTheRightPhrase(device);
        EXPECT_TRUE(device->errorReported());
        EXPECT_TRUE(theDeviceList.isEmpty());
        cleanDeviceList();
    }
}

}  // namespace
