// The configured-drive road from start to end, as main runs it, with the real pass phrase
// dialog and the real main dialog: the pass phrase typed (once after a wrong one), the users
// the sensor's records name, and each way out of the main dialog with what it leaves on the
// drive when the program closes it.
#include "tests/app/roads/RoadFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QToolButton>

#include <string>
#include <vector>

#include "app/ApplicationSettings.h"

namespace {

using namespace roadtest;

// Typed with Latin-1 letters; the drive holds its Latin-1 bytes.
const QString kPhrase = QString::fromUtf8("\xc3\x84pfel+Birnen<3>Kl\xc3\xb6\xc3\x9f" "chen!");

class ConfiguredRoad : public RoadTest {
protected:
    void plugConfigured() {
        const QByteArray latin1 = kPhrase.toLatin1();
        plug(&latin1, 1 /* Triple DES */);
        sensor().setSlot(0, 11, configtest::recordBytes(3, 6, 1, QStringLiteral("Rita"), "20240301"));
        sensor().setSlot(4, 12, configtest::recordBytes(1, 1, 0, QString::fromUtf8("M\xc3\xa1rta"), "20231110"));
        sensor().setSlot(7, 13, configtest::recordBytes(3, 2, 1, QStringLiteral("Rita"), "20240301"));
    }
    std::string phraseOnDrive() const {
        const auto bytes = drivePassPhrase();
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(ConfiguredRoad, PassPhraseThenMainDialogThenEachWayOut) {
    ASSERT_EQ(kPhrase.size(), 24);
    enum class Way { Quit, Unlock, Reset };
    struct Row {
        const char* name;
        Way way;
        std::vector<QString> typed;
        emu::LockState lockAfter;
        bool resetBox;
    };
    const QString wrong = QStringLiteral("A") + kPhrase.mid(1);  // the capital's umlaut left out
    const Row rows[] = {
        {"quit", Way::Quit, {kPhrase}, emu::LockState::Locked, false},
        {"wrong phrase first, then unlock drive", Way::Unlock, {wrong, kPhrase}, emu::LockState::Releasing, false},
        {"reset", Way::Reset, {kPhrase}, emu::LockState::Locked, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        plugConfigured();
        bool toolSeen = false;
        std::vector<QStringList> shownRows;
        answerConfiguredRoad(
            row.typed,
            [&](VELTCryptTool* tool) {
                EXPECT_TRUE(tool->UsersToolButton->isChecked());
                shownRows = tableRows(tool->usersList());
                switch (row.way) {
                case Way::Quit:
                    tool->QuitPushButton->click();
                    break;
                case Way::Unlock:
                    tool->UnlockPushButton->click();
                    break;
                case Way::Reset:
                    tool->AdvancedToolButton->click();
                    answerBox(QStringLiteral("Yes"));
                    tool->ResetTheVELTPushButton->click();
                    break;
                }
            },
            &toolSeen);
        const std::size_t controlsBefore = sensor().controlBytes().size();

        runApplicationRoads();

        EXPECT_TRUE(fatal.empty()) << fatal.front().toStdString();
        ASSERT_TRUE(toolSeen);
        EXPECT_EQ(shownRows, (std::vector<QStringList>{{QString::fromUtf8("M\xc3\xa1rta"), "Read only", "10/11/2023"},
                                                      {"Rita", "Read and write", "01/03/2024"}}));
        EXPECT_EQ(emulated->lockState(), row.lockAfter);
        // The program closed the sensor link on its way out.
        const auto controls = sensor().controlBytes();
        ASSERT_GT(controls.size(), controlsBefore);
        EXPECT_EQ(controls.back(), 12);
        EXPECT_TRUE(theDeviceList.isEmpty());
        if (row.resetBox) {
            ASSERT_EQ(roadBoxes.size(), 1u);
            EXPECT_TRUE(roadBoxes[0].startsWith("Your VELT drive has been reset.")) << roadBoxes[0].toStdString();
            EXPECT_EQ(phraseOnDrive(), settings::FactoryPassPhrase);
            EXPECT_EQ(emulated->controller().mode(), 0);
            EXPECT_EQ(usedSlots(sensor()), 3);  // the fingerprints were kept
        } else {
            EXPECT_TRUE(roadBoxes.empty());
            const QByteArray latin1 = kPhrase.toLatin1();
            EXPECT_EQ(phraseOnDrive(), latin1.toStdString());
            EXPECT_EQ(emulated->controller().mode(), 1);
        }
    }
}

}  // namespace
