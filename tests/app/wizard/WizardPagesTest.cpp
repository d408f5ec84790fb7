// The setup wizard's pages on their own: when each one lets the wizard go on, what it
// writes into the drive object, and how the pass phrase fields move the cursor.
#include "tests/app/wizard/WizardFixture.h"
#include "tests/app/wizard/FormPixels.h"
#include "tests/app/wizard/PassPhraseAccents.h"
#include "tests/support/Typing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextBrowser>

#include <functional>
#include <memory>

#include "app/forms/EncryptModePage.h"
#include "app/forms/InitializationPage.h"
#include "app/forms/IntroductionPage.h"
#include "app/forms/LicencePage.h"
#include "app/forms/PassPhrasePage.h"
#include "app/forms/PassPrintPage.h"
#include "app/forms/WizardCompletePage.h"

namespace {

using testsupport::typeAtCursor;
using testsupport::typeInto;

// The last value a page announced with pageCompleted, and how many it announced.
struct Completion {
    // The spy records only emissions made after it is built, so a Completion made before the first
    // show counts that show's announcement, and one made afterwards starts at zero.
    explicit Completion(QObject* page) : spy(page, SIGNAL(pageCompleted(bool))) {}
    int count() const { return static_cast<int>(spy.count()); }
    // With no emission yet this reads false, so a page that has not announced anything counts as
    // holding the wizard back; otherwise it is the bool argument of the latest emission.
    bool last() const { return !spy.isEmpty() && spy.last().at(0).toBool(); }
    QSignalSpy spy;
};

// Each listed page must emit pageCompleted(true) once per show, a second show included, and emit
// nothing before it is first shown.
TEST(WizardPages, PagesThatNeverHoldTheWizardBackSayCompleteOnEveryShow) {
    struct Row {
        const char* objectName;
        const char* caption;
        std::function<QWidget*()> make;
    };
    // Each row gives the expected object name, the window title and a factory, so one loop checks
    // every page the same way.
    const Row rows[] = {
        {"IntroductionPage", "Introduction", [] { return new IntroductionPage; }},
        {"PassPrintPage", "VELT Pass Phrase", [] { return new PassPrintPage; }},
        {"EncryptModePage", "Encryption Mode", [] { return new EncryptModePage; }},
        {"InitializationPage", "Initialization", [] { return new InitializationPage; }},
        {"WizardCompletePage", "Configuration Complete", [] { return new WizardCompletePage; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.objectName);
        // The unique_ptr deletes each page at the end of its iteration, before the next row builds
        // its own.
        std::unique_ptr<QWidget> page(row.make());
        EXPECT_EQ(page->objectName(), QString::fromLatin1(row.objectName));
        EXPECT_EQ(page->windowTitle(), QString::fromLatin1(row.caption));
        Completion completion(page.get());
        EXPECT_EQ(completion.count(), 0);  // nothing before the page is shown
        page->show();
        EXPECT_EQ(completion.count(), 1);
        EXPECT_TRUE(completion.last());
        // Hiding and showing again checks that the announcement is repeated on every show, not
        // made once.
        page->hide();
        page->show();
        EXPECT_EQ(completion.count(), 2);
        EXPECT_TRUE(completion.last());
    }
}

TEST(WizardPages, CompletionPageNamesTheNewVolume) {
    WizardCompletePage page;
    auto* label = page.findChild<QLabel*>(QStringLiteral("CongratsTextLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(),
              QStringLiteral("<p align=\"center\"><font size=\"+1\"><b>Congratulations!</b></font></p>Your VELT drive is "
                             "now ready to use. To access it, click on \"My Computer\" and then on the \"VELT\" drive."));
}

// The licence page starts incomplete and follows the radio buttons; coming back to the page keeps
// the last choice.
TEST(WizardPages, LicenceLetsTheWizardOnOnlyWhileIAgreeIsChosen) {
    LicencePage page;
    auto* agree = page.findChild<QRadioButton*>(QStringLiteral("IAgreeRadioButton"));
    auto* disagree = page.findChild<QRadioButton*>(QStringLiteral("IDisagreeRadioButton"));
    ASSERT_NE(agree, nullptr);
    ASSERT_NE(disagree, nullptr);
    // Neither radio button takes keyboard focus, while the licence text accepts tab focus.
    EXPECT_EQ(agree->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(disagree->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("LicenceTextBrowser"))->focusPolicy() & Qt::TabFocus);

    Completion completion(&page);
    page.show();
    ASSERT_EQ(completion.count(), 1);
    EXPECT_FALSE(completion.last());  // "I disagree" at start

    struct Step {
        const char* what;
        std::function<void()> act;
        bool complete;
    };
    // Each step runs in order on the same page, so each step starts from the state the previous
    // one left, e.g. "disagree again" follows an agree click.
    const Step steps[] = {
        {"agree", [&] { agree->click(); }, true},
        {"disagree again", [&] { disagree->click(); }, false},
        {"agree once more", [&] { agree->click(); }, true},
        {"come back to the page", [&] { page.hide(); page.show(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = completion.count();
        step.act();
        // At least one new emission per step, not exactly one, so a click that announces more than
        // once still passes.
        EXPECT_GT(completion.count(), before);
        EXPECT_EQ(completion.last(), step.complete);
        EXPECT_EQ(agree->isChecked(), step.complete);
        // The two buttons are always opposite: exactly one is checked after every step.
        EXPECT_NE(agree->isChecked(), disagree->isChecked());
    }
    // The fixed opening lines of the licence.
    const QString licence = page.findChild<QTextBrowser*>(QStringLiteral("LicenceTextBrowser"))->toPlainText();
    EXPECT_TRUE(licence.startsWith(QStringLiteral(
        "Please read the license agreement carefully.\nIf you agree to the terms of the license agreement, click on "
        "the \"I Agree\" button to continue.\nIf you do not agree, the program will not continue.\n")));
}

// An empty subclass only to give these tests their own suite name; findDevice comes from the
// fixture.
class DrivePages : public wizardtest::FactoryDriveTest {};

// The page must write its button state into tripleDES on each show and each click, 0 for DES and 1
// for Triple DES, and always announce itself complete.
TEST_F(DrivePages, EncryptionModeIsWrittenOnEveryShowAndClick) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    device->tripleDES = 7;  // anything the page must overwrite
    EncryptModePage page;
    page.setVELTDevice(device);
    auto* des = page.findChild<QRadioButton*>(QStringLiteral("DESRadioButton"));
    auto* triple = page.findChild<QRadioButton*>(QStringLiteral("TripleDESRadioButton"));
    ASSERT_NE(des, nullptr);
    ASSERT_NE(triple, nullptr);
    EXPECT_EQ(des->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(triple->focusPolicy(), Qt::NoFocus);
    Completion completion(&page);

    struct Step {
        const char* what;
        std::function<void()> act;
        int tripleDES;
    };
    // The "back and forth" step sets tripleDES to 0 while the page is hidden and expects 1 after
    // the show, so the show writes the still-checked Triple DES button back rather than reading
    // the drive object.
    const Step steps[] = {
        {"passing the page untouched chooses DES", [&] { page.show(); }, 0},
        {"Triple DES", [&] { triple->click(); }, 1},
        {"Triple DES again", [&] { triple->click(); }, 1},
        {"back and forth keeps the choice", [&] { page.hide(); device->tripleDES = 0; page.show(); }, 1},
        {"DES", [&] { des->click(); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = completion.count();
        step.act();
        EXPECT_EQ(device->tripleDES, step.tripleDES);
        EXPECT_EQ(triple->isChecked(), step.tripleDES == 1);
        // Exactly one emission per step, including a click on a button that is already checked.
        EXPECT_EQ(completion.count(), before + 1);
        EXPECT_TRUE(completion.last());
    }
}

// Looks up the six pass phrase fields by name: indexes 0 to 2 are the pass phrase row, 3 to 5 the
// confirmation row.
struct PassPhraseFields {
    explicit PassPhraseFields(QWidget& page) {
        const char* names[6] = {"PassLineEdit00", "PassLineEdit01", "PassLineEdit02",
                                "PassLineEdit10", "PassLineEdit11", "PassLineEdit12"};
        // findChild returns null for a name that is not there, and found() reports that before any
        // field is used.
        for (int i = 0; i < 6; ++i) field[i] = page.findChild<QLineEdit*>(QString::fromLatin1(names[i]));
    }
    bool found() const {
        for (QLineEdit* f : field)
            if (!f) return false;
        return true;
    }
    // Zero-initialized so an entry the constructor never filled still reads as null.
    QLineEdit* field[6] = {};
};

// Completion needs all three fields of each row to match field by field and 24 characters in all;
// newPassPhrase mirrors the first row alone.
TEST_F(DrivePages, PassPhraseIsCompleteWhenTwentyFourCharactersAreConfirmedExactly) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    struct Row {
        const char* what;
        QString entered[3];
        QString confirmed[3];
        bool confirmFirst;
        bool complete;
        QString mirrored;  // what the drive object holds afterwards
    };
    const QString latin1 = QString::fromLatin1("\xe9\xfc\xdf\xff\xa9\xae\xb0\xb1");
    // Traced: in "25 characters" the nine-character text is cut to "12345678" by the
    // eight-character limit, giving 24 matching characters and completion. In "split differently"
    // the third field keeps "p1234567", so the mirror holds 23 characters and the fields also
    // differ one by one. "Confirmation missing" still mirrors the first row.
    const Row rows[] = {
        {"24 characters, confirmed", {"ABCDEFGH", "ijklmnop", "12345678"}, {"ABCDEFGH", "ijklmnop", "12345678"}, false,
         true, "ABCDEFGHijklmnop12345678"},
        {"confirmation typed first", {"ABCDEFGH", "ijklmnop", "12345678"}, {"ABCDEFGH", "ijklmnop", "12345678"}, true,
         true, "ABCDEFGHijklmnop12345678"},
        {"23 characters", {"ABCDEFGH", "ijklmnop", "1234567"}, {"ABCDEFGH", "ijklmnop", "1234567"}, false, false,
         "ABCDEFGHijklmnop1234567"},
        {"25 characters: the ninth of a field is cut off", {"ABCDEFGH", "ijklmnop", "123456789"},
         {"ABCDEFGH", "ijklmnop", "12345678"}, false, true, "ABCDEFGHijklmnop12345678"},
        {"one character differs", {"ABCDEFGH", "ijklmnop", "12345678"}, {"ABCDEFGH", "ijklmnop", "12345679"}, false,
         false, "ABCDEFGHijklmnop12345678"},
        {"case differs", {"ABCDEFGH", "ijklmnop", "12345678"}, {"ABCDEFGH", "ijklmnoP", "12345678"}, false, false,
         "ABCDEFGHijklmnop12345678"},
        {"same characters split differently", {"ABCDEFG", "Hijklmno", "p12345678"},
         {"ABCDEFGH", "ijklmnop", "12345678"}, false, false, "ABCDEFGHijklmno" "p1234567"},
        {"confirmation missing", {"ABCDEFGH", "ijklmnop", "12345678"}, {"", "", ""}, false, false,
         "ABCDEFGHijklmnop12345678"},
        {"spaces and punctuation count like any character", {"a b-c.d!", "~@#$%^&*", "(){}[]  "},
         {"a b-c.d!", "~@#$%^&*", "(){}[]  "}, false, true, "a b-c.d!~@#$%^&*(){}[]  "},
        {"characters beyond ASCII", {latin1, "ijklmnop", "12345678"}, {latin1, "ijklmnop", "12345678"}, false, true,
         latin1 + "ijklmnop12345678"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh page for each row, but all rows share one drive object, so each row's
        // newPassPhrase overwrites the last.
        PassPhrasePage page;
        page.setVELTDevice(device);
        PassPhraseFields f(page);
        ASSERT_TRUE(f.found());
        // Eight characters per field, three fields per row: 3 × 8 = 24, the length completion
        // needs.
        for (QLineEdit* field : f.field) EXPECT_EQ(field->maxLength(), 8);
        Completion completion(&page);
        page.show();
        // Shown with empty fields, the page announces itself incomplete.
        EXPECT_FALSE(completion.last());
        auto fill = [&](int first, const QString* texts) {
            for (int i = 0; i < 3; ++i) f.field[first + i]->setText(texts[i]);
        };
        // Filling in either order checks that the comparison is rerun whichever row changes last.
        if (row.confirmFirst) {
            fill(3, row.confirmed);
            fill(0, row.entered);
        } else {
            fill(0, row.entered);
            fill(3, row.confirmed);
        }
        EXPECT_EQ(completion.last(), row.complete);
        EXPECT_EQ(device->newPassPhrase, row.mirrored);
        if (row.complete) {
            // Any later change that breaks the equality holds the wizard back again.
            f.field[4]->setText(f.field[4]->text().left(7));
            EXPECT_FALSE(completion.last());
            f.field[4]->setText(row.confirmed[1]);
            EXPECT_TRUE(completion.last());
            // Coming back to the page re-evaluates the fields at once.
            page.hide();
            // Counting from after the hide checks that the show itself emits exactly once.
            const int before = completion.count();
            page.show();
            EXPECT_EQ(completion.count(), before + 1);
            EXPECT_TRUE(completion.last());
        }
    }
}

// No drive object is set here; only the focus hand-off between fields is checked.
TEST(WizardPages, FullPassPhraseFieldHandsTheCursorOnWithinItsRow) {
    struct Row {
        const char* what;
        int typedInto;
        QString text;
        int focusAfter;  // the field that holds the cursor afterwards
    };
    // A full field passes focus to the next field of its own row; the last field of either row
    // keeps it, so focus never moves from the pass phrase into the confirmation.
    const Row rows[] = {
        {"first field full", 0, "ABCDEFGH", 1},
        {"second field full", 1, "ABCDEFGH", 2},
        {"last field of the first row stays", 2, "ABCDEFGH", 2},
        {"confirmation first field", 3, "ABCDEFGH", 4},
        {"confirmation second field", 4, "ABCDEFGH", 5},
        {"last field of the confirmation stays", 5, "ABCDEFGH", 5},
        {"seven characters stay", 0, "ABCDEFG", 0},
        {"pasting nine keeps eight and moves on", 3, "ABCDEFGHI", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PassPhrasePage page;
        PassPhraseFields f(page);
        ASSERT_TRUE(f.found());
        page.show();
        EXPECT_EQ(page.focusWidget(), f.field[0]);  // the page's show puts the cursor in the first field
        // Every field gets "old" first, so the check below can see that the field receiving focus
        // has its text selected.
        for (QLineEdit* field : f.field) field->setText(QStringLiteral("old"));
        // Focus goes to the field before its text is set, since the hand-off is judged by the
        // page's focus widget afterwards.
        f.field[row.typedInto]->setFocus();
        f.field[row.typedInto]->setText(row.text);
        // left(8) also covers the nine-character paste: the field keeps eight characters and the
        // cursor still moves on.
        EXPECT_EQ(f.field[row.typedInto]->text(), row.text.left(8));
        EXPECT_EQ(page.focusWidget(), f.field[row.focusAfter]);
        if (row.focusAfter != row.typedInto) {
            // Typing replaces what the next field held.
            EXPECT_EQ(f.field[row.focusAfter]->selectedText(), QStringLiteral("old"));
        }
    }
}

// Whether the note under the pass phrase fields shows something, read from its pixels: the
// note is written in red on the white panel.
bool noteShows(QWidget& page) {
    // EXPECT rather than ASSERT here, because gtest's ASSERT macros can only be used in functions
    // that return void.
    auto* note = page.findChild<QLabel*>(QStringLiteral("RefusedTextLabel"));
    EXPECT_NE(note, nullptr);
    return formpixels::showsRed(note);
}

// Each row runs on a fresh page: the first field must end with the expected text, the red note
// must show exactly when something was refused, and the page's size hint must not change.
TEST_F(DrivePages, PassPhraseFieldsTakeOnlyWhatTheDriveCanStoreAndSayWhy) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    struct Row {
        const char* what;
        std::function<void(QLineEdit*)> act;
        QString expected;  // the field's text afterwards
        bool note;
    };
    // Two input paths: typeInto feeds characters through the test helper, while pasted puts text
    // on the system clipboard and calls the field's paste().
    auto typed = [](const QString& text) { return [text](QLineEdit* f) { typeInto(f, text); }; };
    auto pasted = [](const QString& text) {
        return [text](QLineEdit* f) {
            QApplication::clipboard()->setText(text);
            f->paste();
        };
    };
    // Rows cover text that is kept whole, a refused character after accepted ones (the earlier
    // characters stay), a paste refused as a whole (the field stays empty), and a combining
    // sequence stored as its single accented letter.
    const Row rows[] = {
        {"accented Latin-1 letters", typed(QString::fromUtf8("D\xc3\xa9j\xc3\xa0 \xc2\xa9\xc3\xbf")),
         QString::fromUtf8("D\xc3\xa9j\xc3\xa0 \xc2\xa9\xc3\xbf"), false},
        {"a Cyrillic letter is refused", typed(QString::fromUtf8("ab\xd0\x96")), QStringLiteral("ab"), true},
        {"a euro sign is refused", typed(QString::fromUtf8("a\xe2\x82\xac")), QStringLiteral("a"), true},
        {"a pasted text with a control character is refused whole", pasted(QStringLiteral("ab\x01" "cd")),
         QString(), true},
        {"a letter with a combining accent is the accented letter", pasted(QString::fromUtf8("Caf" "e\xcc\x81")),
         QString::fromUtf8("Caf\xc3\xa9"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PassPhrasePage page;
        page.setVELTDevice(device);
        PassPhraseFields f(page);
        ASSERT_TRUE(f.found());
        page.show();
        EXPECT_FALSE(noteShows(page));
        // The size hint is taken before any input so the note can be checked to take no extra
        // room.
        const QSize room = page.sizeHint();
        row.act(f.field[0]);
        EXPECT_EQ(f.field[0]->text(), row.expected);
        EXPECT_EQ(noteShows(page), row.note);
        EXPECT_EQ(page.sizeHint(), room);  // speaking takes no more room
        if (row.note) {
            // The next character that is taken ends the explanation.
            typeInto(f.field[0], QStringLiteral("x"));
            EXPECT_FALSE(noteShows(page));
        }
    }
}

// An accent typed after its letter goes onto it in either row, in a full field too and after
// the cursor moved on, but never from the confirmation back into the phrase above it.
TEST_F(DrivePages, AccentsTypedAfterTheirLetterGoOntoIt) {
    // For both rows the other row is pre-filled and must not change, and newPassPhrase must always
    // equal the first row's three fields joined.
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    const QString other[3] = {"ABCDEFGH", "ABCDEFGH", "ABCDEFGE"};  // the other row, ending in a letter
    // first is the start index of the row under test (0 or 3); others = 3 - first is the other
    // row's start, so 0 pairs with 3 and 3 with 0.
    for (const int first : {0, 3}) {
        for (const passphraseaccents::Row& row : passphraseaccents::rows()) {
            SCOPED_TRACE(std::string(first == 0 ? "pass phrase: " : "confirmation: ") + row.what);
            PassPhrasePage page;
            page.setVELTDevice(device);
            PassPhraseFields f(page);
            ASSERT_TRUE(f.found());
            page.show();
            const int others = 3 - first;
            for (int i = 0; i < 3; ++i) {
                f.field[others + i]->setText(other[i]);
                f.field[first + i]->setText(row.before[i]);
            }
            f.field[first + row.startField]->setFocus();
            // The cursor starts at the beginning of the row's start field, which the shared rows'
            // typed text is written against.
            f.field[first + row.startField]->setCursorPosition(0);
            typeAtCursor(&page, row.typed);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(f.field[first + i]->text(), row.fields[i]) << "field " << first + i;
                EXPECT_EQ(f.field[others + i]->text(), other[i]) << "field " << others + i;
            }
            EXPECT_EQ(page.focusWidget(), f.field[first + row.cursorField]);
            EXPECT_EQ(noteShows(page), row.note);
            // Checked in both passes: typing in the confirmation row must still leave
            // newPassPhrase equal to the first row.
            EXPECT_EQ(device->newPassPhrase, f.field[0]->text() + f.field[1]->text() + f.field[2]->text());
        }
    }
}

// Setting text directly, without typing, must still be refused: matching rows do not complete the
// page while they hold characters the drive object cannot store.
TEST_F(DrivePages, PassPhraseWithCharactersTheDriveCannotStoreNeverCompletesThePage) {
    VELTcryptDevice* device = findDevice();
    ASSERT_NE(device, nullptr);
    PassPhrasePage page;
    page.setVELTDevice(device);
    PassPhraseFields f(page);
    ASSERT_TRUE(f.found());
    Completion completion(&page);
    page.show();
    // Text that reaches the fields other than by typing is held back all the same.
    const QString cyrillic(8, QChar(0x0416));
    for (int i = 0; i < 6; ++i) f.field[i]->setText(i % 3 == 0 ? cyrillic : QStringLiteral("ABCDEFGH"));
    EXPECT_FALSE(completion.last());
    EXPECT_TRUE(noteShows(page));
    const QString accented = QString::fromLatin1("\xc0\xe9\xee\xf5\xfc\xdf\xe7\xf1");
    // Replacing both offending fields with the same accepted text completes the page and clears
    // the note; the mirror is 8 + 8 + 8 = 24 characters.
    f.field[0]->setText(accented);
    f.field[3]->setText(accented);
    EXPECT_TRUE(completion.last());
    EXPECT_FALSE(noteShows(page));
    EXPECT_EQ(device->newPassPhrase, accented + QStringLiteral("ABCDEFGHABCDEFGH"));
}

// Eight characters of the widest kind fit each field whole, in the fixed-pitch font the
// field really uses; the fields are never narrower than nine of its digits.
TEST(WizardPages, PassPhraseFieldsShowAllEightCharacters) {
    // No drive object is needed; only the fields' font, width and display are checked after show.
    PassPhrasePage page;
    PassPhraseFields f(page);
    ASSERT_TRUE(f.found());
    page.show();
    for (QLineEdit* field : f.field) {
        SCOPED_TRACE(field->objectName().toStdString());
        // QFontInfo reports the font actually resolved after substitution, not the family
        // requested, so the pitch check covers whatever family stands in.
        const QFontInfo used(field->font());
        EXPECT_TRUE(used.fixedPitch()) << used.family().toStdString();
        // Lower bound: each field is at least as wide as nine digits in its own font metrics.
        EXPECT_GE(field->width(), field->fontMetrics().boundingRect(QStringLiteral("123456789")).width());
        EXPECT_TRUE(formpixels::showsWhole(field, QStringLiteral("WWWWWWWW")));
        EXPECT_TRUE(formpixels::showsWhole(field, QString::fromLatin1("\xc6\xc6\xc6\xc6\xc6\xc6\xc6\xc6")));
        // Dragging text out of a field is off, and typed characters are shown as typed rather than
        // masked.
        EXPECT_FALSE(field->dragEnabled());
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    }
}

}  // namespace
