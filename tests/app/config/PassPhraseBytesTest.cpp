// Pass phrases as the drive receives them: Latin-1 bytes, one per character, on both roads
// to the drive. A phrase with a character the drive cannot store is refused before anything
// goes out, so it can never open a drive set up with some other phrase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>

#include "app/ApplicationSettings.h"
#include "app/PassPhrase.h"
#include "app/VELTcryptDevice.h"
#include "app/forms/PassAuthentication.h"
#include "drive/channel/SecureChannel.h"
#include "drive/transport/LibraryStartup.h"
#include "platform/System.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/support/Typing.h"

namespace {

// 24 characters, eight of them beyond ASCII, as the drive stores them.
const char kAccentedBytes[] = "D\xe9j\xe0 vu, cr\xe8me br\xfbl\xe9" "e\xa9\xff!";

std::vector<std::uint8_t> bytesOf(const char* text) {
    const std::string s(text);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(PassPhraseBytes, ConvertsPrintableLatin1AndRefusesEverythingElse) {
    struct Row {
        const char* what;
        QString phrase;
        bool ok;
        std::string bytes;  // sent without the terminating zero
    };
    const Row rows[] = {
        {"ASCII", QStringLiteral("KoRun"), true, "KoRun"},
        {"Latin-1 letters, one byte each", QString::fromUtf8("D\xc3\xa9j\xc3\xa0 \xc3\xbf"), true, "D\xe9j\xe0 \xff"},
        {"first and last printable characters", QString::fromLatin1("\x20\x7e\xa0\xff"), true, "\x20\x7e\xa0\xff"},
        {"empty", QString(), true, ""},
        {"Cyrillic", QString::fromUtf8("\xd0\x96"), false, ""},
        {"euro sign", QString::fromUtf8("ab\xe2\x82\xac"), false, ""},
        {"a character outside the basic plane", QString::fromUtf8("a\xf0\x9f\x94\x91"), false, ""},
        {"combining accent", QString::fromUtf8("e\xcc\x81"), false, ""},
        {"a question mark itself is fine", QStringLiteral("??"), true, "??"},
        {"tab", QStringLiteral("a\tb"), false, ""},
        {"zero", QString(QChar(u'\0')), false, ""},
        {"delete", QString(QChar(u'\x7f')), false, ""},
        {"C1 control", QString(QChar(u'\x85')), false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PassPhraseBytes bytes(row.phrase);
        EXPECT_EQ(bytes.ok(), row.ok);
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), row.bytes);
        EXPECT_EQ(bytes.data()[bytes.size()], '\0');
        EXPECT_EQ(IsStorableText(row.phrase), row.ok);
    }
}

// The edges of what the drive stores, through a pass phrase field's check and the bytes
// sent: a character let through that is not Latin-1 would go out as some other byte, U+0100
// (A with macron) as the zero that ends the phrase on the drive.
TEST(PassPhraseBytes, Latin1EdgesThroughTheFieldAndTheBytes) {
    struct Row {
        char32_t c;
        bool storable;
    };
    const Row rows[] = {
        {0x1f, false}, {0x20, true},  {0x7e, true},   {0x7f, false},  {0x9f, false},
        {0xa0, true},  {0xff, true},  {0x100, false}, {0x178, false}, {0x1f511, false},
    };
    const QString why = QStringLiteral("The VELT can only store Western European letters, digits and signs.");
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("U+%1").arg(static_cast<uint>(row.c), 4, 16, QLatin1Char('0')).toStdString());
        const QString text = QLatin1Char('a') + QString::fromUcs4(&row.c, 1) + QLatin1Char('b');

        // Typed key by key, the character gets into the field or stays out.
        PassAuthentication dialog;
        QLineEdit* field = dialog.PassLineEdit00;
        testsupport::typeInto(field, text);
        EXPECT_EQ(field->text(), row.storable ? text : QStringLiteral("ab"));
        // Pasted, which brings control characters as far as the check too, the text gets in
        // whole or not at all, and the status line says why.
        field->clear();
        QApplication::clipboard()->setText(text);
        field->paste();
        EXPECT_EQ(field->text(), row.storable ? text : QString());
        EXPECT_EQ(dialog.authenticationTextLabel->text() == why, !row.storable);

        // As the drive receives it: one byte for the character, or nothing sent at all.
        const PassPhraseBytes bytes(text);
        EXPECT_EQ(bytes.ok(), row.storable);
        const std::string sent = row.storable ? std::string{'a', static_cast<char>(row.c), 'b'} : std::string();
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), sent);
        EXPECT_EQ(bytes.data()[bytes.size()], '\0');
    }
}

class PassPhraseRoads : public configtest::ConfiguredDriveTest {
protected:
    // A drive failure is counted instead of showing its box and ending the process.
    void SetUp() override {
        ConfiguredDriveTest::SetUp();
        VELTcryptDevice::setFatalMessageHandler([this](const QString&, const QString&) { ++fatalErrors; });
        VELTcryptDevice::setExitHandler([] {});
    }
    void TearDown() override {
        ConfiguredDriveTest::TearDown();
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        VELTcryptDevice::setExitHandler(nullptr);
    }
    // The drive configured with this phrase, reached by the given road.
    void plugOnRoad(int road, const char* passPhrase) {
        plugDrive("velt-latin1", passPhrase, 1);
        machine.setPlatformId(road);
        machine.setAspiInstalled(road == platform::PlatformAspi);
        ResetLibraryStartup();
    }
    // SCSI commands the drive was sent on either road, or on the one road given.
    int commandsSent(int road = -1) const {
        int n = 0;
        for (const auto& entry : machine.trace()) {
            const bool passThrough = entry.call == "passThrough";
            const bool aspi = entry.call == "aspiCommand";
            if (road == platform::PlatformPassThrough) n += passThrough;
            else if (road == platform::PlatformAspi) n += aspi;
            else n += passThrough || aspi;
        }
        return n;
    }
    int fatalErrors = 0;
};

TEST_F(PassPhraseRoads, AccentedPhraseLogsInAndResetsOnBothRoads) {
    const QString typed = QString::fromLatin1(kAccentedBytes);
    ASSERT_EQ(typed.size(), 24);
    for (const int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        SCOPED_TRACE(road == platform::PlatformAspi ? "ASPI" : "pass-through");
        plugOnRoad(road, kAccentedBytes);
        VELTcryptDevice* device = findDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->authenticate(typed), VELTcryptDevice::AuthAccepted);
        EXPECT_GT(commandsSent(road), 0);
        EXPECT_EQ(commandsSent(), commandsSent(road));  // every command went by this road
        device->resetDrive(false);
        EXPECT_EQ(fatalErrors, 0);
        EXPECT_EQ(emulated->controller().passPhrase(), bytesOf(settings::FactoryPassPhrase));
        EXPECT_EQ(emulated->controller().mode(), SecureChannel::kModeDes);
        unplugAll();
    }
}

TEST_F(PassPhraseRoads, PhraseTheDriveCannotHoldIsRefusedWithoutAWordToTheDrive) {
    // A drive set up by other means with 24 question marks: 24 Cyrillic letters must not
    // open it, as they would if each were sent as '?'.
    const std::string questionMarks(24, '?');
    const QString cyrillic(24, QChar(0x0416));
    for (const int road : {platform::PlatformPassThrough, platform::PlatformAspi}) {
        SCOPED_TRACE(road == platform::PlatformAspi ? "ASPI" : "pass-through");
        plugOnRoad(road, questionMarks.c_str());
        VELTcryptDevice* device = findDevice();
        ASSERT_NE(device, nullptr);
        machine.clearTrace();
        EXPECT_EQ(device->authenticate(cyrillic), VELTcryptDevice::AuthRefused);
        EXPECT_EQ(commandsSent(), 0);
        // The drive still opens with its own phrase afterwards.
        EXPECT_EQ(device->authenticate(QString::fromLatin1(questionMarks.c_str())), VELTcryptDevice::AuthAccepted);
        EXPECT_GT(commandsSent(), 0);
        unplugAll();
    }
}

}  // namespace
