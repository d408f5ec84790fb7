// The users list against a configured emulated drive: rows built from the records in the
// sensor slots, the limits on adding, and the add, edit and remove flows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <cstring>
#include <vector>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/FingerPrintRegistration.h"
#include "app/forms/UserEdition.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/UsersList.h"
#include "app/forms/VELTInstallWizard.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/support/TextFit.h"

namespace {

using configtest::ConfiguredDriveTest;

// Builds on the configured drive fixture with helpers that fill sensor slots, find a table row by
// its name, queue enrolment swipes and click fingers. Tests that loop over rows call
// cleanDeviceList at the end of every pass, before the next openDevice.
class UsersListTest : public ConfiguredDriveTest {
protected:
    // One user per record: ids 0..n-1, sensor slots 0..n-1.
    void putUsers(int n) {
        // Slot i gets second value 100+i, user id i, finger i % 10 and permission 1, which the
        // table shows as "Read and write". For n = 3 that is "User 0" to "User 2" in slots 0 to 2.
        // Slots are not cleared here, so callers clear all ten first.
        for (int i = 0; i < n; ++i)
            sensor().setSlot(static_cast<unsigned>(i), 100u + static_cast<unsigned>(i),
                             configtest::recordBytes(static_cast<std::uint32_t>(i), i % 10, 1,
                                                     QStringLiteral("User %1").arg(i)));
    }
    // Scans the top-level items in order and compares column 0 exactly, so the first row with that
    // name is returned, or nullptr if none matches.
    QTreeWidgetItem* rowNamed(UsersList& list, const QString& name) {
        for (int i = 0; i < list.VELTUsersListView->topLevelItemCount(); ++i)
            if (list.VELTUsersListView->topLevelItem(i)->text(0) == name) return list.VELTUsersListView->topLevelItem(i);
        return nullptr;
    }
    // Three swipes of one finger, for one enrolment.
    void scriptEnrolment(std::uint32_t fingerIdentity) {
        // Swipes must be queued before clickFinger, because the release runs the enrolment dialog
        // to its end. Each finger gets its own identity (501, 502), so two enrolments are not the
        // same finger.
        for (int i = 0; i < 3; ++i) sensor().addSwipe(emu::Swipe{200, fingerIdentity, 0});
    }
    // Presses and releases a finger of the fingers page; a release on an unregistered
    // finger runs the enrolment dialog to its end before it returns.
    static void clickFinger(UserFingersPage* page, int finger) {
        QLabel* label = page->fingerLabel(finger);
        ASSERT_NE(label, nullptr);
        // With no position given, the press and release land on the label's centre.
        QTest::mousePress(label, Qt::LeftButton);
        QTest::mouseRelease(label, Qt::LeftButton);
    }
};

// Slots 0 and 5 both hold user id 1 ("Zoe"), so four records make three rows: one row per user,
// not per record.
TEST_F(UsersListTest, RowsComeFromTheSensorRecords) {
    // Ids in the reverse order of the names: the table sorts by name.
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 1, QStringLiteral("Zoe")));
    sensor().setSlot(1, 2, configtest::recordBytes(3, 4, 0, QStringLiteral("Adam"), "20231231"));
    sensor().setSlot(5, 3, configtest::recordBytes(1, 2, 1, QStringLiteral("Zoe")));
    // "2023ab01" is not a valid date, so Bea's row expects an empty date column. Adam's "20231231"
    // is expected as "31/12/2023".
    sensor().setSlot(7, 4, configtest::recordBytes(2, 9, 1, QStringLiteral("Bea"), "2023ab01"));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);

    UsersList list;
    bool completed = false;
    QObject::connect(&list, &UsersList::pageCompleted, [&](bool done) { completed = done; });
    list.setVELTDevice(device);
    list.show();

    EXPECT_EQ(list.windowTitle(), "Users registration");
    QTreeWidget* view = list.VELTUsersListView;
    ASSERT_EQ(view->columnCount(), 3);
    EXPECT_EQ(view->headerItem()->text(0), "User name");
    EXPECT_EQ(view->headerItem()->text(1), "Permissions");
    EXPECT_EQ(view->headerItem()->text(2), "Registration date");
    struct Expect {
        const char* name;
        const char* permission;
        const char* date;
        int id;
    };
    // The expected order is by name, Adam, Bea, Zoe, while the ids run 3, 2, 1, so a table ordered
    // by id or by slot would fail here.
    const Expect rows[] = {
        {"Adam", "Read only", "31/12/2023", 3},
        {"Bea", "Read and write", "", 2},
        {"Zoe", "Read and write", "15/01/2024", 1},
    };
    ASSERT_EQ(view->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        const QTreeWidgetItem* item = view->topLevelItem(i);
        EXPECT_EQ(item->text(0), rows[i].name);
        EXPECT_EQ(item->text(1), rows[i].permission);
        EXPECT_EQ(item->text(2), rows[i].date);
        // Each row carries its user id under UserIdRole on column 0, apart from the name text, so
        // duplicate names stay apart.
        EXPECT_EQ(item->data(0, UsersList::UserIdRole).toInt(), rows[i].id);
    }
    // pageCompleted reported true because at least one user exists. With no records,
    // RecordLimitsTable expects false.
    EXPECT_TRUE(completed);
    // Remove stays off until a row is current, and turns on once setCurrentItem picks one.
    EXPECT_FALSE(list.deleteUserPushButton->isEnabled());
    EXPECT_TRUE(list.addUserPushButton->isEnabled());
    view->setCurrentItem(view->topLevelItem(1));
    EXPECT_TRUE(list.deleteUserPushButton->isEnabled());
    // The wizard's help text is there until the main dialog hides it.
    ASSERT_NE(list.UsersPageTextLabel, nullptr);
    list.hideUsersPageText();
    EXPECT_EQ(list.UsersPageTextLabel, nullptr);
    // The label is gone from the widget tree, not merely hidden, since no child of that object
    // name remains.
    EXPECT_EQ(list.findChild<QLabel*>("UsersPageTextLabel"), nullptr);
}

// How many records the sensor holds decides whether a user can be added.
TEST_F(UsersListTest, RecordLimitsTable) {
    struct Row {
        int records;
        bool addButtonOn;
        bool completed;
        bool wizardOpens;  // on a direct request to add
    };
    // Reading the rows: from 9 records the add button is off, yet a direct add request still opens
    // the wizard. Only at 10 records, all slots, is the request refused.
    const Row rows[] = {
        {0, true, false, true}, {1, true, true, true}, {8, true, true, true},
        {9, false, true, true}, {10, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.records);
        // Clearing all ten slots makes each pass start from exactly row.records records, whatever
        // the previous pass left.
        for (unsigned s = 0; s < 10; ++s) sensor().clearSlot(s);
        putUsers(row.records);
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        // Starting from the opposite of the expected value makes the check fail unless
        // pageCompleted was emitted with the expected value.
        bool completed = !row.completed;
        QObject::connect(&list, &UsersList::pageCompleted, [&](bool done) { completed = done; });
        list.setVELTDevice(device);
        list.show();
        EXPECT_EQ(list.VELTUsersListView->topLevelItemCount(), row.records);
        EXPECT_EQ(list.addUserPushButton->isEnabled(), row.addButtonOn);
        EXPECT_EQ(completed, row.completed);

        bool wizardOpened = false;
        if (row.wizardOpens) {
            // whenModal runs the callback once the wizard is modal. done(0) closes it, so
            // addNewUser can return.
            configtest::whenModal<VELTInstallWizard>([&](VELTInstallWizard* wizard) {
                wizardOpened = true;
                EXPECT_EQ(wizard->windowTitle(), "Vorda VELT drive - New user creation");
                wizard->done(0);
            });
        } else {
            // A refusal returns at once; a wizard shown by mistake is closed so that the
            // test ends.
            QTimer::singleShot(0, [&] {
                // If addNewUser returns at once, this timer only runs during processEvents below,
                // finds no modal widget and leaves wizardOpened false.
                if (auto* wizard = qobject_cast<VELTInstallWizard*>(QApplication::activeModalWidget())) {
                    wizardOpened = true;
                    wizard->done(0);
                }
            });
        }
        // The slot is called by name. A queued connection is not asked for, so it runs before
        // invokeMethod returns, including any wizard it opens.
        QMetaObject::invokeMethod(&list, "addNewUser");
        EXPECT_EQ(wizardOpened, row.wizardOpens);
        // Flushes the pending single-shot timer so it cannot fire during the next pass.
        QApplication::processEvents();
        cleanDeviceList();
    }
}

TEST_F(UsersListTest, RemoveUserAsksFirst) {
    struct Row {
        const char* answer;
        int slotsLeft;
        int rowsLeft;
    };
    // "No" leaves all three slots and both rows. "Yes" removes both of Dora's records (id 4, slots
    // 0 and 2), leaving Emil's one slot and one row.
    const Row rows[] = {{"No", 3, 2}, {"Yes", 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        // Slots 0 and 2 are rewritten on every pass, since a "Yes" pass cleared them.
        sensor().setSlot(0, 1, configtest::recordBytes(4, 1, 1, QStringLiteral("Dora")));
        sensor().setSlot(1, 2, configtest::recordBytes(6, 2, 1, QStringLiteral("Emil")));
        sensor().setSlot(2, 3, configtest::recordBytes(4, 3, 1, QStringLiteral("Dora")));
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        list.setVELTDevice(device);
        list.show();
        QTreeWidgetItem* dora = rowNamed(list, "Dora");
        ASSERT_NE(dora, nullptr);
        list.VELTUsersListView->setCurrentItem(dora);
        configtest::BoxSeen box;
        // The answer is registered before the click, because the question is modal and would
        // otherwise block the test.
        configtest::answerBox(QString::fromLatin1(row.answer), &box);
        list.deleteUserPushButton->click();
        EXPECT_TRUE(box.shown);
        EXPECT_TRUE(box.text.contains("Are you sure you want to remove user Dora ?"));
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        // Escape maps to No, so dismissing the question keeps the user.
        EXPECT_EQ(box.escapeButton, "No");
        EXPECT_EQ(configtest::usedSlots(sensor()), row.slotsLeft);
        EXPECT_EQ(list.VELTUsersListView->topLevelItemCount(), row.rowsLeft);
        // No leaves the selection; a removal rebuilds the table with nothing selected.
        EXPECT_EQ(list.deleteUserPushButton->isEnabled(), row.slotsLeft == 3);
        cleanDeviceList();
    }
}

// The user clicked in the table is the one removed, wherever the row sorts and whatever
// the user ids: every other user keeps all of their records.
TEST_F(UsersListTest, RemoveUserRemovesTheClickedRow) {
    struct Owner {
        const char* name;
        std::uint32_t id;
        std::vector<unsigned> places;
    };
    // Ids and slots run in another order than the names, so that neither the first row,
    // the first id nor the first slot is the clicked user by chance.
    const std::vector<Owner> owners = {{"Cyd", 2, {0}}, {"Ada", 7, {1, 4}}, {"Bob", 5, {2, 3}}};
    // Each pass removes a different user, so a removal tied to the first row, id or slot would
    // fail in at least one pass.
    for (const char* clicked : {"Bob", "Cyd", "Ada"}) {
        SCOPED_TRACE(clicked);
        for (unsigned s = 0; s < 10; ++s) sensor().clearSlot(s);
        for (const Owner& owner : owners)
            for (unsigned slot : owner.places)
                sensor().setSlot(slot, 40 + slot,
                                 configtest::recordBytes(owner.id, static_cast<int>(slot), 1,
                                                         QString::fromLatin1(owner.name)));
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        list.setVELTDevice(device);
        list.show();
        QTreeWidget* view = list.VELTUsersListView;
        ASSERT_EQ(view->topLevelItemCount(), 3);
        // Ada sorts first, although her id is the highest and her first slot is 1.
        ASSERT_EQ(view->topLevelItem(0)->text(0), "Ada");

        QTreeWidgetItem* row = rowNamed(list, QString::fromLatin1(clicked));
        ASSERT_NE(row, nullptr);
        // A real click at the row's centre, in viewport coordinates, selects through the view's
        // own mouse handling rather than through setCurrentItem.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(row).center());
        ASSERT_TRUE(list.deleteUserPushButton->isEnabled());
        configtest::BoxSeen box;
        configtest::answerBox("Yes", &box);
        list.deleteUserPushButton->click();
        EXPECT_TRUE(box.text.contains(QStringLiteral("remove user %1 ?").arg(QString::fromLatin1(clicked))))
            << box.text.toStdString();

        // Both lists are joined into strings so a failure prints them readably. For clicked "Bob"
        // the expectation is "Ada, Cyd".
        QStringList rowsLeft;
        for (int i = 0; i < view->topLevelItemCount(); ++i) rowsLeft << view->topLevelItem(i)->text(0);
        QStringList expectRows;
        for (const char* name : {"Ada", "Bob", "Cyd"})
            if (std::strcmp(name, clicked) != 0) expectRows << QString::fromLatin1(name);
        EXPECT_EQ(rowsLeft.join(", ").toStdString(), expectRows.join(", ").toStdString());
        for (const Owner& owner : owners) {
            const bool removed = std::strcmp(owner.name, clicked) == 0;
            for (unsigned slot : owner.places) {
                SCOPED_TRACE(slot);
                const auto record = configtest::slotRecord(sensor(), slot);
                // Every slot of the removed owner must be empty; every slot of the others must
                // still hold a record.
                ASSERT_EQ(record.has_value(), !removed);
                if (record) {
                    EXPECT_EQ(record->name(), QString::fromLatin1(owner.name));
                    EXPECT_EQ(record->userId(), owner.id);
                }
            }
        }
        cleanDeviceList();
    }
}

// A name is the user's own text: the removal question shows it exactly as it is stored,
// whatever markup characters or blanks it holds.
TEST_F(UsersListTest, RemovalQuestionShowsTheNameAsTyped) {
    // Names with markup-like text, an entity, doubled and edge blanks, and Latin-1 letters, any of
    // which rich-text rendering or trimming would alter.
    const QString names[] = {
        QStringLiteral("Tom <admin>"), QStringLiteral("<b>Bold</b> & co"), QStringLiteral("A&amp;B"),
        QStringLiteral(" two  blanks "), QString::fromLatin1("Zo\xeb <\xe9t\xe9>"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Slot 0 is rewritten with user id 4 on each pass, replacing the previous name.
        sensor().setSlot(0, 1, configtest::recordBytes(4, 1, 1, name));
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        list.setVELTDevice(device);
        list.show();
        QTreeWidgetItem* row = list.VELTUsersListView->topLevelItem(0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(0), name);
        list.VELTUsersListView->setCurrentItem(row);
        configtest::BoxSeen box;
        configtest::answerBox(QStringLiteral("No"), &box);
        list.deleteUserPushButton->click();
        ASSERT_TRUE(box.shown);
        // Exact equality, trailing newline included: "A&amp;B" must show as those seven
        // characters, not as "A&B".
        EXPECT_EQ(box.shownText, QStringLiteral("Are you sure you want to remove user %1 ?\n").arg(name));
        cleanDeviceList();
    }
}

// The edition dialog works on a copy; OK writes the records only when the name or the
// permission changed, Cancel writes nothing.
TEST_F(UsersListTest, EditUserTable) {
    enum class Change { None, Name, Permission };
    struct Row {
        const char* name;
        Change change;
        bool ok;
        const char* expectName;
        int expectPermission;
        std::size_t expectWrites;
    };
    // Two writes are expected after a change, matching Fred's two records in slots 2 and 4. Cancel
    // and an unchanged OK expect none.
    const Row rows[] = {
        {"no change, OK", Change::None, true, "Fred", 1, 0},
        {"rename, OK", Change::Name, true, "Frederic", 1, 2},
        {"permission, OK", Change::Permission, true, "Fred", 0, 2},
        {"rename, Cancel", Change::Name, false, "Fred", 1, 0},
        {"permission, Cancel", Change::Permission, false, "Fred", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both records belong to user id 8, on fingers 5 and 6, so an edit must reach both to keep
        // them in agreement.
        sensor().setSlot(2, 21, configtest::recordBytes(8, 5, 1, QStringLiteral("Fred")));
        sensor().setSlot(4, 22, configtest::recordBytes(8, 6, 1, QStringLiteral("Fred")));
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        list.setVELTDevice(device);
        list.show();
        // Counting from here leaves out any writes made while the drive was set up and opened, so
        // only the dialog's writes are measured.
        const std::size_t writesBefore = sensor().commandsExecuted(emu::EmulatedSensor::kCmdDataSet);
        // The callback runs inside the dialog's modal loop, which showUserInfo starts below.
        configtest::whenModal<UserEdition>([&](UserEdition* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Vorda VELT drive - User information");
            EXPECT_TRUE(textfit::allTextsFit(dialog));
            EXPECT_TRUE(dialog->OKPushButton->isEnabled());
            EXPECT_TRUE(dialog->cancelPushButton->isEnabled());
            UserInfoPage* info = dialog->infoPage();
            EXPECT_EQ(info->nameLineEdit->text(), "Fred");
            EXPECT_TRUE(info->RWradioButton->isChecked());
            if (row.change == Change::Name) info->nameLineEdit->setText("Frederic");
            if (row.change == Change::Permission) info->ROradioButton->click();
            if (row.ok)
                dialog->OKPushButton->click();
            else
                dialog->cancelPushButton->click();
        });
        // showUserInfo takes the row item and returns only after the dialog has closed.
        list.showUserInfo(rowNamed(list, "Fred"));
        EXPECT_EQ(sensor().commandsExecuted(emu::EmulatedSensor::kCmdDataSet) - writesBefore, row.expectWrites);
        for (unsigned slot : {2u, 4u}) {
            const auto record = configtest::slotRecord(sensor(), slot);
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->name(), row.expectName);
            EXPECT_EQ(record->permission(), row.expectPermission);
            EXPECT_EQ(record->userId(), 8u);
        }
        ASSERT_EQ(list.VELTUsersListView->topLevelItemCount(), 1);
        EXPECT_EQ(list.VELTUsersListView->topLevelItem(0)->text(0), row.expectName);
        EXPECT_EQ(list.VELTUsersListView->topLevelItem(0)->text(1),
                  row.expectPermission == 1 ? "Read and write" : "Read only");
        cleanDeviceList();
    }
}

// In the edition dialog a fingerprint can be removed after a question, which makes
// Cancel unavailable; the user's last fingerprint cannot be selected for removal.
TEST_F(UsersListTest, EditRemovesAFingerprintButKeepsTheLast) {
    // Gil (id 2) has two fingerprints, finger 3 in slot 0 and finger 7 in slot 1.
    sensor().setSlot(0, 31, configtest::recordBytes(2, 3, 1, QStringLiteral("Gil")));
    sensor().setSlot(1, 32, configtest::recordBytes(2, 7, 1, QStringLiteral("Gil")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    UsersList list;
    list.setVELTDevice(device);
    list.show();
    configtest::whenModal<UserEdition>([&](UserEdition* dialog) {
        UserFingersPage* fingers = dialog->fingersPage();
        EXPECT_FALSE(fingers->RemoveFingerPushButton->isEnabled());
        // Finger 3 is registered, so the click selects it and runs no enrolment.
        clickFinger(fingers, 3);
        EXPECT_EQ(fingers->activeFinger(), 3);
        EXPECT_TRUE(fingers->RemoveFingerPushButton->isEnabled());
        configtest::BoxSeen box;
        configtest::answerBox("Yes", &box);
        fingers->RemoveFingerPushButton->click();
        EXPECT_TRUE(box.text.contains("Are you sure you want to remove the fingerprint for your left index from the VELT "
                                      "Device?"));
        // No is the default button, so pressing Enter keeps the fingerprint.
        EXPECT_EQ(box.defaultButton, "No");
        EXPECT_EQ(fingers->activeFinger(), -1);
        EXPECT_FALSE(dialog->cancelPushButton->isEnabled());
        // The removal has reached the sensor before OK, which is why Cancel can no longer be
        // offered.
        EXPECT_FALSE(configtest::slotRecord(sensor(), 0).has_value());
        clickFinger(fingers, 7);
        EXPECT_EQ(fingers->activeFinger(), 7);
        // Finger 7 is now the last fingerprint. It can be selected, but Remove stays off.
        EXPECT_FALSE(fingers->RemoveFingerPushButton->isEnabled());
        // A click on the hand outside the fingers drops the selection.
        QTest::mouseRelease(fingers->rhandframe, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(fingers->activeFinger(), -1);
        // With Cancel off, reject leaves the dialog open; only OK closes it here.
        dialog->reject();  // refused now
        EXPECT_TRUE(dialog->isVisible());
        dialog->OKPushButton->click();
    });
    list.showUserInfo(rowNamed(list, "Gil"));
    // Only Gil's slot 1 remains.
    EXPECT_EQ(configtest::usedSlots(sensor()), 1);
    ASSERT_EQ(list.VELTUsersListView->topLevelItemCount(), 1);
}

// A new user through the nested wizard: a name, then two fingerprints enrolled on the
// sensor before Finish is offered. Once the sensor is full one fingerprint is enough.
TEST_F(UsersListTest, AddUserTable) {
    struct Row {
        const char* name;
        int existingRecords;
        int fingersEnrolled;  // before Finish is offered
        bool fullAfterFirst;
    };
    const Row rows[] = {
        {"empty sensor", 0, 2, false},
        {"one slot left", 9, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned s = 0; s < 10; ++s) sensor().clearSlot(s);
        putUsers(row.existingRecords);
        VELTcryptDevice* device = openDevice();
        ASSERT_NE(device, nullptr);
        UsersList list;
        list.setVELTDevice(device);
        list.show();

        configtest::whenModal<VELTInstallWizard>([&](VELTInstallWizard* wizard) {
            auto* next = wizard->findChild<QPushButton*>("nextPushButton");
            ASSERT_NE(next, nullptr);
            auto* info = wizard->findChild<UserInfoPage*>();
            auto* fingers = wizard->findChild<UserFingersPage*>();
            ASSERT_NE(info, nullptr);
            ASSERT_NE(fingers, nullptr);
            // An empty name keeps Next off on the first page.
            EXPECT_FALSE(next->isEnabled());
            EXPECT_TRUE(info->RWradioButton->isChecked());
            info->nameLineEdit->setText("User 0");  // another user's name when there are users
            // "User 0" belongs to an existing user only when there are records, so Next stays off
            // then and turns on with an empty sensor.
            EXPECT_EQ(next->isEnabled(), row.existingRecords == 0);
            info->nameLineEdit->setText("Nina");
            EXPECT_TRUE(next->isEnabled());
            next->click();
            ASSERT_TRUE(fingers->isVisible());
            // Next stays off on the fingers page until enough fingerprints are enrolled.
            EXPECT_FALSE(next->isEnabled());

            scriptEnrolment(501);
            clickFinger(fingers, 6);
            EXPECT_EQ(next->isEnabled(), false);
            if (row.fullAfterFirst) {
                configtest::BoxSeen full;
                // Answering Cancel to the full-memory box ends the second enrolment, leaving one
                // fingerprint.
                configtest::answerBox("Cancel", &full);
                clickFinger(fingers, 7);
                EXPECT_TRUE(full.text.contains("The VELT sensor memory is full."));
            } else {
                scriptEnrolment(502);
                clickFinger(fingers, 7);
            }
            // After the last enrolment Next turns on and reads "Finish", the wizard's final step.
            EXPECT_TRUE(next->isEnabled());
            EXPECT_EQ(next->text(), "Finish");
            next->click();
        });
        // The wizard is driven by the callback above and runs inside this call, so the table can
        // be checked right after.
        QMetaObject::invokeMethod(&list, "addNewUser");

        QTreeWidgetItem* nina = rowNamed(list, "Nina");
        ASSERT_NE(nina, nullptr);
        EXPECT_EQ(nina->text(1), "Read and write");
        EXPECT_EQ(list.VELTUsersListView->topLevelItemCount(), row.existingRecords + 1);
        int ninaRecords = 0;
        for (unsigned slot = 0; slot < 10; ++slot) {
            const auto record = configtest::slotRecord(sensor(), slot);
            if (!record || record->name() != "Nina") continue;
            ++ninaRecords;
            // putUsers gives ids 0 to n-1, so the smallest free id is n: 0 on the empty sensor, 9
            // with nine records.
            EXPECT_EQ(record->userId(), static_cast<std::uint32_t>(row.existingRecords));  // smallest free id
            EXPECT_EQ(record->permission(), 1);
            EXPECT_TRUE(record->finger() == 6 || record->finger() == 7);
        }
        EXPECT_EQ(ninaRecords, row.fingersEnrolled);
        // After adding, 9+1 = 10 records must leave the add button off. With 0+2 = 2 this check
        // holds either way.
        EXPECT_FALSE(list.addUserPushButton->isEnabled() && row.existingRecords + row.fingersEnrolled > 8);
        cleanDeviceList();
    }
}

}  // namespace
