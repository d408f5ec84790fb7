// The main dialog against a configured emulated drive: its three results, the tool bar,
// the reset with and without deleting every user's fingerprints, and a reset the drive
// refuses.
#include <gtest/gtest.h>

#include <vector>

#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTCryptTool.h"
#include "emulator/controller/Controller.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/app/wizard/FormPixels.h"
#include "tests/support/TextFit.h"

namespace {

using configtest::ConfiguredDriveTest;

// The controller's mode byte: 0 DES, 1 Triple DES.
constexpr std::uint8_t kControllerDES = 0;
constexpr std::uint8_t kControllerTripleDES = 1;

class MainDialogTest : public ConfiguredDriveTest {
protected:
    void putTwoUsers() {
        sensor().setSlot(0, 11, configtest::recordBytes(1, 3, 1, QStringLiteral("Anna")));
        sensor().setSlot(1, 12, configtest::recordBytes(1, 6, 1, QStringLiteral("Anna")));
        sensor().setSlot(2, 13, configtest::recordBytes(2, 5, 0, QStringLiteral("Ben")));
    }
    // The drive as every case starts, whatever the case before left: configured with the
    // pass phrase in Triple DES, and the two users' fingers on the sensor.
    void configuredWithTwoUsers() {
        putTwoUsers();
        const auto* p = reinterpret_cast<const std::uint8_t*>(configtest::kPassPhrase);
        emulated->controller().setPassPhrase(std::vector<std::uint8_t>(p, p + std::strlen(configtest::kPassPhrase)));
        emulated->controller().setMode(kControllerTripleDES);
    }
};

// Every way out of the dialog, and what it leaves on the drive.
TEST_F(MainDialogTest, ResultsTable) {
    enum class Way { Unlock, Quit, Escape, ResetNo, ResetYes, ResetYesAlsoFingers };
    struct Row {
        const char* name;
        Way way;
        int expectResult;
        bool expectFactoryState;
        int expectSlotsLeft;
    };
    const Row rows[] = {
        {"unlock drive", Way::Unlock, 1, false, 3},
        {"quit", Way::Quit, 0, false, 3},
        {"escape", Way::Escape, 0, false, 3},
        {"reset answered No, then quit", Way::ResetNo, 0, false, 3},
        {"reset keeping fingerprints", Way::ResetYes, VELTCryptTool::ResultReset, true, 3},
        {"reset deleting fingerprints", Way::ResetYesAlsoFingers, VELTCryptTool::ResultReset, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        configuredWithTwoUsers();
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);

        VELTCryptTool tool(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        configtest::BoxSeen question;
        configtest::whenModal<VELTCryptTool>([&](VELTCryptTool* t) {
            // Opens on the users page with the list filled and without the wizard's help.
            EXPECT_TRUE(t->UsersToolButton->isChecked());
            EXPECT_EQ(t->MainWidgetStack->currentIndex(), 0);
            EXPECT_EQ(t->usersList()->VELTUsersListView->topLevelItemCount(), 2);
            EXPECT_EQ(t->usersList()->UsersPageTextLabel, nullptr);
            switch (row.way) {
            case Way::Unlock:
                t->UnlockPushButton->click();
                return;
            case Way::Quit:
                t->QuitPushButton->click();
                return;
            case Way::Escape:
                t->reject();
                return;
            default:
                break;
            }
            t->AdvancedToolButton->click();
            EXPECT_EQ(t->MainWidgetStack->currentIndex(), 1);
            EXPECT_TRUE(t->AdvancedToolButton->isChecked());
            EXPECT_FALSE(t->UsersToolButton->isChecked());
            t->AlsoRemoveFPCheckBox->setChecked(row.way == Way::ResetYesAlsoFingers);
            configtest::answerBox(row.way == Way::ResetNo ? QStringLiteral("No") : QStringLiteral("Yes"), &question);
            t->ResetTheVELTPushButton->click();
            if (row.way == Way::ResetNo) {
                // Still open, on the same page, with the check box as it was.
                EXPECT_TRUE(t->isVisible());
                EXPECT_EQ(t->MainWidgetStack->currentIndex(), 1);
                t->UsersToolButton->click();
                EXPECT_EQ(t->MainWidgetStack->currentIndex(), 0);
                t->QuitPushButton->click();
            }
        });
        EXPECT_EQ(tool.exec(device), row.expectResult);
        if (row.way >= Way::ResetNo) {
            EXPECT_TRUE(question.shown);
            EXPECT_EQ(question.icon, QMessageBox::Warning);
            EXPECT_TRUE(question.text.contains("Are you sure you want to reset the VELT?"));
            EXPECT_TRUE(question.text.contains("This can not be cancelled."));
            EXPECT_EQ(question.defaultButton, "No");
            EXPECT_EQ(question.escapeButton, "No");
        }
        const auto& phrase = emulated->controller().passPhrase();
        const std::string phraseText(phrase.begin(), phrase.end());
        if (row.expectFactoryState) {
            EXPECT_EQ(phraseText, "KoRun");
            EXPECT_EQ(emulated->controller().mode(), kControllerDES);
        } else {
            EXPECT_EQ(phraseText, configtest::kPassPhrase);
            EXPECT_EQ(emulated->controller().mode(), kControllerTripleDES);
        }
        EXPECT_EQ(configtest::usedSlots(sensor()), row.expectSlotsLeft);
        cleanDeviceList();
    }
}

// A drive that refuses the reset is the fatal communication error, shown once: the
// administrator is never left believing the drive was reset.
TEST_F(MainDialogTest, RefusedResetIsFatal) {
    struct Row {
        const char* name;
        std::function<void(emu::Controller&)> refuse;
        std::uint8_t modeAfter;
    };
    const Row rows[] = {
        {"mode change refused", [](emu::Controller& c) { c.setRefuseModeChanges(true); }, kControllerTripleDES},
        // The mode is set first and stays set; the pass phrase echo comes back wrong.
        {"pass phrase change refused", [](emu::Controller& c) { c.corruptNextEcho(); }, kControllerDES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        configuredWithTwoUsers();
        emulated->controller().setRefuseModeChanges(false);
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        row.refuse(emulated->controller());

        std::vector<QString> fatal;
        int exits = 0;
        VELTcryptDevice::setFatalMessageHandler([&](const QString& headline, const QString&) { fatal.push_back(headline); });
        VELTCryptTool tool(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        // The process would end in the fatal path; here the dialog is closed instead.
        VELTcryptDevice::setExitHandler([&] {
            ++exits;
            tool.done(-7);
        });
        configtest::whenModal<VELTCryptTool>([&](VELTCryptTool* t) {
            t->AdvancedToolButton->click();
            configtest::answerBox(QStringLiteral("Yes"));
            t->ResetTheVELTPushButton->click();
        });
        tool.exec(device);
        VELTcryptDevice::setFatalMessageHandler(nullptr);
        VELTcryptDevice::setExitHandler(nullptr);

        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_FALSE(fatal[0].isEmpty());
        EXPECT_EQ(exits, 1);
        EXPECT_TRUE(theDeviceList.isEmpty());  // every drive object closed
        EXPECT_TRUE(device->closed());
        const auto& phrase = emulated->controller().passPhrase();
        EXPECT_EQ(std::string(phrase.begin(), phrase.end()), configtest::kPassPhrase);
        EXPECT_EQ(emulated->controller().mode(), row.modeAfter);
        EXPECT_EQ(configtest::usedSlots(sensor()), 3);
        cleanDeviceList();
    }
}

// Both pages leave the dialog at one size with Quit and Unlock where they were; the tool
// button that is off, and everything around the pages, show the dialog's own picture; the
// reset panel is white behind its check box too. Every text on both shows whole.
TEST_F(MainDialogTest, BothPagesKeepOneSizeOnTheDialogsOwnBackground) {
    putTwoUsers();
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTCryptTool tool(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    configtest::whenModal<VELTCryptTool>([&](VELTCryptTool* t) {
        auto place = [t](QWidget* w) { return QRect(w->mapTo(t, QPoint()), w->size()); };
        struct Look {
            QSize size;
            QRect quit;
            QRect unlock;
        };
        auto look = [&] { return Look{t->size(), place(t->QuitPushButton), place(t->UnlockPushButton)}; };
        auto cornersOf = [&](QWidget* w) {
            const QRect r = place(w);
            return std::vector<QPoint>{r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1),
                                       r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1)};
        };
        const Look users = look();
        EXPECT_TRUE(textfit::allTextsFit(t));
        QImage drawn = t->grab().toImage();
        for (const QPoint& p : cornersOf(t->AdvancedToolButton)) EXPECT_TRUE(formpixels::windowMetalAt(drawn, p));
        QWidget* list = t->usersList();
        EXPECT_TRUE(formpixels::windowMetalAt(drawn, list->mapTo(t, QPoint(4, list->height() - 4))));

        t->AdvancedToolButton->click();
        EXPECT_TRUE(textfit::allTextsFit(t));
        const Look advanced = look();
        EXPECT_EQ(advanced.size, users.size);
        EXPECT_EQ(advanced.quit, users.quit);
        EXPECT_EQ(advanced.unlock, users.unlock);
        drawn = t->grab().toImage();
        // The check box stands on the white panel: its edge rows and its right column are white.
        const QRect box = place(t->AlsoRemoveFPCheckBox);
        for (int x = box.left(); x <= box.right(); ++x) {
            EXPECT_EQ(drawn.pixel(x, box.top()), qRgb(255, 255, 255)) << x;
            EXPECT_EQ(drawn.pixel(x, box.bottom()), qRgb(255, 255, 255)) << x;
        }
        for (int y = box.top(); y <= box.bottom(); ++y) EXPECT_EQ(drawn.pixel(box.right(), y), qRgb(255, 255, 255)) << y;
        EXPECT_TRUE(formpixels::windowMetalAt(drawn, t->AdvancedPage->mapTo(t, QPoint(4, t->AdvancedPage->height() - 4))));

        t->UsersToolButton->click();
        const Look back = look();
        EXPECT_EQ(back.size, users.size);
        EXPECT_EQ(back.quit, users.quit);
        t->QuitPushButton->click();
    });
    EXPECT_EQ(tool.exec(device), 0);
}

TEST_F(MainDialogTest, FormTexts) {
    VELTCryptTool tool;
    EXPECT_EQ(tool.windowTitle(), "Vorda VELT drive");
    EXPECT_EQ(tool.QuitPushButton->text(), "Quit");
    EXPECT_EQ(tool.UnlockPushButton->text(), "Unlock drive");
    EXPECT_TRUE(tool.UnlockPushButton->isDefault());
    EXPECT_EQ(tool.ResetTheVELTPushButton->text(), "Reset the VELT...");
    EXPECT_EQ(tool.AlsoRemoveFPCheckBox->text(), "Also remove all the user profiles\nand fingerprints data");
    EXPECT_FALSE(tool.AlsoRemoveFPCheckBox->isChecked());
    EXPECT_EQ(tool.UsersToolButton->text(), "Users");
    EXPECT_EQ(tool.AdvancedToolButton->text(), "Advanced");
    EXPECT_TRUE(tool.UsersToolButton->autoRaise());
    EXPECT_NE(tool.usersList(), nullptr);
    EXPECT_EQ(tool.usersList()->parentWidget(), tool.qt_dead_widget_UsersPage);
}

}  // namespace
