// The user name rules of the information page, against the users of a configured
// emulated drive, and the new-user states of the information and fingers pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "tests/app/config/ConfigFixture.h"

namespace {

using configtest::ConfiguredDriveTest;

class UserInfoPageTest : public ConfiguredDriveTest {};

// Each row is typed into the name field of user "Bob" (id 2) while "Alice" (id 1) exists.
TEST_F(UserInfoPageTest, NameRulesTable) {
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 1, QStringLiteral("Alice")));
    sensor().setSlot(1, 2, configtest::recordBytes(2, 2, 1, QStringLiteral("Bob")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser bob(*device->users().value(2));

    UserInfoPage page;
    bool completed = false;
    int signals_ = 0;
    QObject::connect(&page, &UserInfoPage::pageCompleted, [&](bool done) {
        completed = done;
        ++signals_;
    });
    page.setVELTUser(&bob, true);
    EXPECT_EQ(page.nameLineEdit->text(), "Bob");

    struct Row {
        QString typed;
        bool expectCompleted;
        bool expectWarningPending;
        QString expectUserName;
        bool expectStored;
    };
    const QString name32(32, QLatin1Char('n'));
    const Row rows[] = {
        {"", false, false, "Bob", true},           // empty: refused, the user keeps its name
        {"Alice", false, true, "Bob", true},       // another user's name
        {"Alicia", true, false, "Alicia", false},  // changed within the delay: no warning
        {"alice", true, false, "alice", false},    // letter case counts
        {" Alice", true, false, " Alice", false},  // so does a blank
        {"Alice ", true, false, "Alice ", false},
        {name32, true, false, name32, false},
        {"Bob", true, false, "Bob", false},  // its own name again
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        page.nameLineEdit->setText(row.typed);
        EXPECT_EQ(completed, row.expectCompleted);
        EXPECT_EQ(page.duplicateNameTimer().isActive(), row.expectWarningPending);
        EXPECT_EQ(bob.name(), row.expectUserName);
        EXPECT_EQ(bob.stored, row.expectStored);
    }
    EXPECT_EQ(page.duplicateNameTimer().interval(), 1000);
    EXPECT_TRUE(page.duplicateNameTimer().isSingleShot());

    // A 33rd character cannot be typed.
    page.nameLineEdit->setText(name32 + "x");
    EXPECT_EQ(page.nameLineEdit->text(), name32);

    // The warning once the duplicate stood for the delay (the timer's slot run directly).
    page.nameLineEdit->setText("Alice");
    ASSERT_TRUE(page.duplicateNameTimer().isActive());
    configtest::BoxSeen box;
    configtest::answerBox("OK", &box);
    QMetaObject::invokeMethod(&page, "sameNameSinceDelay");
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.text.contains("Another user already uses this name."));
    EXPECT_TRUE(box.text.contains("Please choose another name."));
    EXPECT_EQ(page.nameLineEdit->text(), "Alice");
    EXPECT_FALSE(completed);
}

TEST_F(UserInfoPageTest, PermissionButtons) {
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 0, QStringLiteral("Cleo")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser cleo(*device->users().value(1));
    UserInfoPage page;
    page.setVELTUser(&cleo, true);
    EXPECT_TRUE(page.ROradioButton->isChecked());
    EXPECT_TRUE(cleo.stored);  // selecting from the user is no change
    struct Row {
        QRadioButton* button;
        int expectPermission;
        bool expectStored;
    };
    const Row rows[] = {
        {page.ROradioButton, 0, true},
        {page.RWradioButton, 1, false},
    };
    for (const Row& row : rows) {
        row.button->click();
        EXPECT_EQ(cleo.permission, row.expectPermission);
        EXPECT_EQ(cleo.stored, row.expectStored);
    }
    // The edit layout drops the help text.
    EXPECT_EQ(page.userInfoTextLabel, nullptr);
}

TEST_F(UserInfoPageTest, NewUserPagesStartEmptyAndIncomplete) {
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    VELTcryptUser user(device);
    UserInfoPage info;
    UserFingersPage fingers;
    bool infoDone = true;
    bool fingersDone = true;
    QObject::connect(&info, &UserInfoPage::pageCompleted, [&](bool done) { infoDone = done; });
    QObject::connect(&fingers, &UserFingersPage::pageCompleted, [&](bool done) { fingersDone = done; });
    info.setVELTUser(&user, false);
    fingers.setVELTUser(&user, false);
    info.show();
    fingers.show();
    EXPECT_EQ(info.windowTitle(), "User Information");
    EXPECT_TRUE(info.nameLineEdit->text().isEmpty());
    EXPECT_TRUE(info.RWradioButton->isChecked());
    EXPECT_FALSE(infoDone);
    ASSERT_NE(info.userInfoTextLabel, nullptr);
    EXPECT_FALSE(fingersDone);
    EXPECT_EQ(fingers.windowTitle(), "Fingerprints registration");
    EXPECT_TRUE(fingers.fingersTextLabel->text().contains("Click on a finger to register your fingerprint."));
    EXPECT_EQ(fingers.fingersTextLabel->parentWidget(), fingers.handsFrame);
    for (int finger = 0; finger < 10; ++finger) {
        QLabel* label = fingers.fingerLabel(finger);
        ASSERT_NE(label, nullptr) << finger;
        EXPECT_EQ(label->parentWidget(), finger < 5 ? fingers.lhandframe : fingers.rhandframe);
    }
    EXPECT_EQ(fingers.fingerLabel(4)->geometry(), QRect(120, 72, 30, 40));
    EXPECT_EQ(fingers.fingerLabel(9)->geometry(), QRect(125, 53, 20, 40));
}

}  // namespace
