// The user name rules of the information page, against the users of a configured
// emulated drive, and the new-user states of the information and fingers pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/VELTcryptDevice.h"
#include "app/VELTcryptUser.h"
#include "app/forms/UserEdition.h"
#include "app/forms/UserFingersPage.h"
#include "app/forms/UserInfoPage.h"
#include "app/forms/VELTInstallWizard.h"
#include "tests/app/config/ConfigFixture.h"
#include "tests/app/wizard/FormPixels.h"
#include "tests/support/Typing.h"

namespace {

using configtest::ConfiguredDriveTest;
using testsupport::typeAtCursor;
using testsupport::typeInto;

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

// Whether the note under the fields shows something, read from its pixels: it is red.
bool noteShows(UserInfoPage& page) { return formpixels::showsRed(page.RefusedTextLabel); }

// The name field takes only what the drive can store; names are compared as the records
// store them; names read from the sensor are shown as they are stored.
TEST_F(UserInfoPageTest, NameFieldTakesOnlyWhatTheRecordsStore) {
    const QString zoe = QString::fromLatin1("Zo\xeb");
    const QString longName = QStringLiteral("Maximiliane Josepha Karoline von Altenberg");  // 42
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 1, zoe));
    sensor().setSlot(1, 2, configtest::recordBytes(2, 2, 1, QStringLiteral("Bob")));
    sensor().setSlot(2, 3, configtest::recordBytes(3, 3, 1, longName));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->users().value(1)->name(), zoe);
    VELTcryptUser bob(*device->users().value(2));

    UserInfoPage page;
    bool completed = false;
    QObject::connect(&page, &UserInfoPage::pageCompleted, [&](bool done) { completed = done; });
    page.setVELTUser(&bob, true);
    page.show();
    EXPECT_FALSE(noteShows(page));
    const QSize room = page.sizeHint();

    auto typed = [&](const QString& text) {
        return [&page, text] {
            page.nameLineEdit->clear();
            typeInto(page.nameLineEdit, text);
        };
    };
    auto pasted = [&](const QString& text) {
        return [&page, text] {
            page.nameLineEdit->clear();
            QApplication::clipboard()->setText(text);
            page.nameLineEdit->paste();
        };
    };
    auto set = [&](const QString& text) { return [&page, text] { page.nameLineEdit->setText(text); }; };
    struct Row {
        const char* what;
        std::function<void()> act;
        QString field;
        bool complete;
        bool duplicate;
        QString userName;
        bool note;
    };
    const Row rows[] = {
        // Typed a key at a time, the user takes each name that is allowed on the way.
        {"another user's accented name", typed(zoe), zoe, false, true, "Zo", false},
        {"the same name with a combining accent", pasted(QString::fromUtf8("Zoe\xcc\x88")), zoe, false, true, "Zo",
         false},
        {"a name with letters the drive cannot store", typed(QString::fromUtf8("\xc5\xbd")), "", false, false, "Zo",
         true},
        {"an accented name of its own", typed(QString::fromLatin1("J\xf6rg")), QString::fromLatin1("J\xf6rg"), true,
         false, QString::fromLatin1("J\xf6rg"), false},
        {"a name put there by other means that no record can hold", set(QString::fromUtf8("Tom\xe2\x82\xac")),
         QString::fromUtf8("Tom\xe2\x82\xac"), false, false, QString::fromLatin1("J\xf6rg"), true},
        {"then a storable one", set(QStringLiteral("Tom <admin>")), "Tom <admin>", true, false, "Tom <admin>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(page.nameLineEdit->text(), row.field);
        EXPECT_EQ(completed, row.complete);
        EXPECT_EQ(page.duplicateNameTimer().isActive(), row.duplicate);
        EXPECT_EQ(bob.name(), row.userName);
        EXPECT_EQ(noteShows(page), row.note);
        EXPECT_EQ(page.sizeHint(), room);  // speaking takes no more room
    }

    // A longer name written by other means is shown whole, and the page is complete with it.
    VELTcryptUser maxi(*device->users().value(3));
    UserInfoPage other;
    other.setVELTUser(&maxi, true);
    bool otherCompleted = false;
    QObject::connect(&other, &UserInfoPage::pageCompleted, [&](bool done) { otherCompleted = done; });
    other.show();
    EXPECT_EQ(other.nameLineEdit->text(), longName);
    EXPECT_TRUE(otherCompleted);
    EXPECT_TRUE(maxi.stored);  // shown, not changed
}

// An accent typed after its letter goes onto it, at the end of a full name too, in the name
// field of the new-user wizard and of the edition dialog; one that makes no letter the drive
// stores is refused with the note.
TEST_F(UserInfoPageTest, AccentsTypedAfterTheirLetterGoOntoIt) {
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 1, QStringLiteral("Fred")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    const QString n31(31, QLatin1Char('n'));
    const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };
    struct Row {
        const char* what;
        QString typed;  // key by key
        QString field;
        bool note;
    };
    const Row rows[] = {
        {"an accent at the end of a full name", n31 + u("e\xcc\x81"), n31 + u("\xc3\xa9"), false},
        {"an accent inside a name", u("Rene\xcc\x81" "e"), u("Ren\xc3\xa9" "e"), false},
        {"the highest letter the drive stores, at the end of a full name", n31 + u("y\xcc\x88"), n31 + u("\xc3\xbf"),
         false},
        {"a capital Y with diaeresis, at the end of a full name, which stays full", n31 + u("Y\xcc\x88x"), n31 + "Y",
         true},
        {"an accent that makes a letter the drive cannot store", u("Ra\xcc\x84"), "Ra", true},
        {"an accent with no letter before it", u("\xcc\x81"), "", true},
    };
    const auto typeRows = [&](QWidget* window, UserInfoPage* page, VELTcryptUser* user) {
        ASSERT_NE(page, nullptr);
        ASSERT_NE(user, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            page->nameLineEdit->clear();
            page->nameLineEdit->setFocus();
            typeAtCursor(window, row.typed);
            EXPECT_EQ(page->nameLineEdit->text(), row.field);
            EXPECT_EQ(noteShows(*page), row.note);
            if (!row.note) {
                EXPECT_EQ(user->name(), row.field);  // the name the records will hold
            }
        }
    };

    {
        SCOPED_TRACE("new-user wizard");
        VELTInstallWizard wizard;
        wizard.addPage(new UserInfoPage);
        wizard.addPage(new UserFingersPage);
        configtest::whenModal<VELTInstallWizard>([&](VELTInstallWizard* w) {
            typeRows(w, w->findChild<UserInfoPage*>(), w->wizardUser());
            w->done(0);
        });
        wizard.exec(device, false);
        delete wizard.wizardUser();
    }
    {
        SCOPED_TRACE("edition dialog");
        VELTcryptUser fred(*device->users().value(1));
        UserEdition edition;
        configtest::whenModal<UserEdition>([&](UserEdition* d) {
            typeRows(d, d->infoPage(), &fred);
            d->cancelPushButton->click();
        });
        EXPECT_EQ(edition.exec(&fred), 0);
    }
}

// The points of the group, in `into`'s coordinates, where nothing is drawn but background:
// outside its widgets, and outside the text of its text labels.
std::vector<QPoint> bareGroupPoints(UserInfoPage& page, QWidget* into) {
    QGroupBox* group = page.permissionsButtonGroup;
    std::vector<QRect> covered;
    for (QWidget* child : group->findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        QRect drawn(QPoint(), child->size());
        auto* label = qobject_cast<QLabel*>(child);
        if (label && label->pixmap().isNull() && !label->wordWrap())
            drawn = label->style()
                        ->itemTextRect(label->fontMetrics(), label->contentsRect(), label->alignment(), true, label->text())
                        .adjusted(-1, -1, 1, 1);
        covered.emplace_back(drawn.translated(child->mapTo(group, QPoint())));
    }
    std::vector<QPoint> points;
    for (int y = 4; y < group->height() - 4; y += 3)
        for (int x = 4; x < group->width() - 4; x += 3) {
            const QPoint p(x, y);
            if (std::none_of(covered.begin(), covered.end(), [&](const QRect& r) { return r.contains(p); }))
                points.push_back(group->mapTo(into, p));
        }
    return points;
}

// For a new user the group is a white panel all through; in the edition dialog it blends
// into the dialog's own background.
TEST_F(UserInfoPageTest, GroupIsAWhitePanelOrTheDialogsBackground) {
    sensor().setSlot(0, 1, configtest::recordBytes(1, 1, 1, QStringLiteral("Alice")));
    VELTcryptDevice* device = openDevice();
    ASSERT_NE(device, nullptr);
    {
        VELTcryptUser user(device);
        UserInfoPage page;
        page.setVELTUser(&user, false);
        page.show();
        const QImage drawn = page.grab().toImage();
        const std::vector<QPoint> bare = bareGroupPoints(page, &page);
        ASSERT_GT(bare.size(), 100u);
        int notWhite = 0;
        for (const QPoint& p : bare) notWhite += drawn.pixel(p) != qRgb(255, 255, 255);
        EXPECT_EQ(notWhite, 0) << "of " << bare.size();
    }
    VELTcryptUser alice(*device->users().value(1));
    UserEdition dialog(nullptr, nullptr, false, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    configtest::whenModal<UserEdition>([&](UserEdition* d) {
        const QImage drawn = d->grab().toImage();
        const std::vector<QPoint> bare = bareGroupPoints(*d->infoPage(), d);
        ASSERT_GT(bare.size(), 100u);
        int patched = 0;
        for (const QPoint& p : bare) patched += !formpixels::windowMetalAt(drawn, p);
        EXPECT_EQ(patched, 0) << "of " << bare.size();
        d->reject();
    });
    dialog.exec(&alice);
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
