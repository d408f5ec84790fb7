// The message box helper: its text frame, button texts and codes, Escape and the minimum
// width, driven while the box runs modally.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>

#include "app/MessageBox.h"

// A text in a failure's message, as written.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Runs showMessage with `act` applied to the box once it is on screen.
int runBox(const std::function<void(QMessageBox*)>& act, const QString& headline, const QString& text, int icon,
           int b0, int b1 = 0, int b2 = 0, const QString& details = QString()) {
    // The zero-delay timer fires only once showMessage's modal loop is processing events, so by
    // then the box is on screen; it must be queued before the call, which does not return until
    // the box closes.
    QTimer::singleShot(0, [act] {
        // showMessage builds the box itself and returns only a code, so the box is found as the
        // application's active modal widget.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a modal box the assertion fails the test and leaves the lambda before `act`
        // runs.
        ASSERT_NE(box, nullptr);
        act(box);
    });
    // The return value is the code of the button that ended the box; each test compares it with
    // the code it expects.
    return showMessage(QStringLiteral("Vorda VELT drive"), headline, text, icon, b0, b1, b2, QString(), QString(),
                       QString(), details);
}

// Only the low byte picks the text in these rows: 0x304 reads like 4 ("No"), 0x301 like 1 ("OK").
// A low byte without a text, such as 7, gives an error text naming that byte, with or without the
// high bits.
TEST(MessageBox, DefaultButtonTexts) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {{1, "OK"},
                        {2, "Cancel"},
                        {3, "Yes"},
                        {4, "No"},
                        {0x304, "No"},
                        {0x301, "OK"},
                        {7, "error: untranslated button text 7"},
                        {0x107, "error: untranslated button text 7"}};
    // Streaming the code names the failing row in the message.
    for (const Row& row : rows) EXPECT_EQ(defaultButtonText(row.code), QString::fromLatin1(row.text)) << row.code;
}

// The headline is set bold and one size larger, then a line break and the body; an empty body
// still leaves the trailing break.
TEST(MessageBox, HeadlineFrame) {
    EXPECT_EQ(messageBoxText(QStringLiteral("Head"), QStringLiteral("Body")),
              QStringLiteral("<b><font size =\"+1\">Head</font></b><br>Body"));
    EXPECT_EQ(messageBoxText(QStringLiteral("Only"), QString()),
              QStringLiteral("<b><font size =\"+1\">Only</font></b><br>"));
}

// A plain message in lines, as a box shows it: each line on a line of its own, markup
// characters read as written (not taken as markup, nor as a break), blanks kept where a
// line ends with one. A null message stays null.
TEST(MessageBox, PlainLinesShowAsWritten) {
    struct Row {
        const char* what;
        QString text;
        QStringList shown;  // the box's lines under its headline
    };
    const Row rows[] = {
        {"one line", QStringLiteral("Write FAT1 Error"), {QStringLiteral("Write FAT1 Error")}},
        {"two lines, the first ending in a blank", QStringLiteral("Read Drive parameters ERROR \nThe drive."),
         {QStringLiteral("Read Drive parameters ERROR "), QStringLiteral("The drive.")}},
        {"markup characters", QStringLiteral("<b>Write</b> & \"FAT\" <br>\n&lt;one&gt;"),
         {QStringLiteral("<b>Write</b> & \"FAT\" <br>"), QStringLiteral("&lt;one&gt;")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The box is built but never shown, and it is deleted at the end of each row.
        std::unique_ptr<QMessageBox> box(createMessageBox(QStringLiteral("Cap"), QStringLiteral("Head"),
                                                          plainMessageLines(row.text), MessageIconCritical, MessageOk));
        QTextDocument shown;
        // Rendering the box's rich text gives what the user reads: escaped characters come back as
        // written, and each break becomes a newline.
        shown.setHtml(box->text());
        // The headline's own break puts "Head" first; with the markup row, "<b>Write</b>" survives
        // as literal text, so plainMessageLines must escape it.
        EXPECT_EQ(shown.toPlainText().split(QLatin1Char('\n')), QStringList{QStringLiteral("Head")} + row.shown);
    }
    EXPECT_TRUE(plainMessageLines(QString()).isNull());
}

// In these rows 0x100 marks the default button and 0x200 the escape one. For example, 0x304 makes
// No both, so Escape and Enter each return 4, the low byte.
TEST(MessageBox, ButtonsAndTheirCodes) {
    struct Row {
        const char* what;
        int b0;
        int b1;
        std::function<void(QMessageBox*)> act;
        int expected;
    };
    // Clicks the first button with this text; click returns nothing, so the return only leaves the
    // loop.
    const auto clickText = [](const char* text) {
        return [text](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromLatin1(text)) return b->click();
            ADD_FAILURE() << "no button " << text;
            // Ending the box with 0 keeps the modal loop from waiting forever when no button
            // matches.
            box->done(0);
        };
    };
    // The key goes to the box itself, so the box's own Escape and default-button handling decide
    // the result.
    const auto key = [](Qt::Key k) { return [k](QMessageBox* box) { QTest::keyClick(box, k); }; };
    const Row rows[] = {
        {"Yes pressed", 3, 0x304, clickText("Yes"), 3},
        {"No pressed", 3, 0x304, clickText("No"), 4},
        {"Escape takes the escape button", 3, 0x304, key(Qt::Key_Escape), 4},
        {"Enter takes the default button", 3, 0x304, key(Qt::Key_Return), 4},
        {"OK with default and escape", 0x301, 0, key(Qt::Key_Escape), 1},
        {"Cancel alone", 0x302, 0, clickText("Cancel"), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(runBox(row.act, QStringLiteral("Question?"), QString(), MessageIconWarning, row.b0, row.b1),
                  row.expected);
    }
}

// A short text leaves the box at exactly the minimum width; two unbreakable 60-letter words force
// it wider.
TEST(MessageBox, AtLeastFourHundredPixelsWide) {
    struct Row {
        const char* what;
        QString text;
        bool wider;
    };
    const Row rows[] = {
        {"short message", QStringLiteral("Short."), false},
        {"long message", QString(60, QLatin1Char('W')) + QLatin1Char(' ') + QString(60, QLatin1Char('W')), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int width = 0;
        QString caption;
        int icon = -1;
        // The box is gone when runBox returns, so its width, caption and icon are read inside the
        // lambda.
        runBox(
            [&](QMessageBox* box) {
                width = box->width();
                caption = box->windowTitle();
                icon = box->icon();
                // 0x301 makes OK the default button, so clicking it ends the box with code 1.
                box->defaultButton()->click();
            },
            QStringLiteral("Head"), row.text, MessageIconInformation, 0x301);
        EXPECT_EQ(caption, QStringLiteral("Vorda VELT drive"));
        EXPECT_EQ(icon, QMessageBox::Information);
        if (row.wider) {
            EXPECT_GT(width, kMessageBoxMinimumWidth);
        } else {
            EXPECT_EQ(width, kMessageBoxMinimumWidth);
        }
    }
}

// A text given for the first button replaces its default: code 3 shows "Sure", while No keeps
// "No". A zero third code adds no button, so there are two.
TEST(MessageBox, BuiltBoxCarriesTheCallersTexts) {
    std::unique_ptr<QMessageBox> box(createMessageBox(QStringLiteral("Cap"), QStringLiteral("H"), QStringLiteral("T"),
                                                      MessageIconCritical, 3, 0x304, 0, QStringLiteral("Sure"),
                                                      QString(), QString()));
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Sure"));
    EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("No"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    // Before any click the result is already 4, the code of No, which is both default and escape
    // here.
    EXPECT_EQ(messageBoxResult(box.get()), 4);

    // Without the default flag no button is the default one, not even by focus.
    std::unique_ptr<QMessageBox> question(
        createMessageBox(QStringLiteral("Cap"), QStringLiteral("Cancel?"), QString(), MessageIconWarning, 3, 0x204));
    // autoDefault is checked as well because a focused auto-default push button in a dialog acts
    // as the default on Enter.
    for (QAbstractButton* b : question->buttons()) {
        auto* push = qobject_cast<QPushButton*>(b);
        ASSERT_NE(push, nullptr);
        EXPECT_FALSE(push->isDefault());
        EXPECT_FALSE(push->autoDefault());
    }
    EXPECT_EQ(question->escapeButton(), question->button(QMessageBox::No));
}

// Details stay folded under the message until the user unfolds them with the box's details
// button, which closes nothing; the box keeps its width and its buttons their codes. A box
// without details has no such button.
TEST(MessageBox, DetailsUnfoldUnderTheMessage) {
    const QString details = QStringLiteral("First line of the details.\nSecond line.");
    // The start values fail the checks if the lambda never ran: extraButtons of -1 matches neither
    // 1 nor 0.
    struct Seen {
        int width = 0;
        int widthUnfolded = 0;
        bool foldedAtFirst = false;
        QString shown;
        int ink = 0;
        int extraButtons = -1;
    };
    for (const bool withDetails : {true, false}) {
        SCOPED_TRACE(withDetails ? "with details" : "without details");
        Seen seen;
        const int result = runBox(
            [&](QMessageBox* box) {
                seen.width = box->width();
                QPushButton* ok = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
                ASSERT_NE(ok, nullptr);
                // Any push button besides OK counts; the details toggle is expected to be the only
                // one.
                QList<QPushButton*> others = box->findChildren<QPushButton*>();
                others.removeAll(ok);
                seen.extraButtons = static_cast<int>(others.size());
                auto* text = box->findChild<QTextEdit*>();
                if (others.size() == 1 && text) {
                    seen.foldedAtFirst = !text->isVisible();
                    others.first()->click();
                    // Applying the pending layout first makes the width and visibility read below
                    // reflect the unfolded state.
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    EXPECT_TRUE(box->isVisible()) << "the details button closed the box";
                    EXPECT_TRUE(text->isVisible());
                    seen.widthUnfolded = box->width();
                    seen.shown = text->toPlainText();
                    // The details are drawn in the box: ink where their field is.
                    const QImage shot = box->grab().toImage();
                    // The field's rectangle in the box's coordinates, so pixels of the grabbed box
                    // can be taken from inside it.
                    const QRect where(text->mapTo(box, QPoint(0, 0)), text->size());
                    // The background grey is sampled 2 pixels above the field's bottom, in the
                    // middle of the field.
                    const int background = qGray(shot.pixel(where.center().x(), where.bottom() - 2));
                    // Pixels inside a 2-pixel margin whose grey differs from the background by
                    // more than 40 count as ink.
                    for (int y = where.top() + 2; y < where.bottom() - 2; ++y)
                        for (int x = where.left() + 2; x < where.right() - 2; ++x)
                            if (std::abs(qGray(shot.pixel(x, y)) - background) > 40) ++seen.ink;
                }
                // OK ends the box in both branches, whether or not the details were unfolded.
                ok->click();
            },
            QStringLiteral("Head"), QStringLiteral("Short."), MessageIconCritical, MessageOk, 0, 0,
            withDetails ? details : QString());
        EXPECT_EQ(result, MessageOk);
        // The width was read before unfolding, so the details field must not widen the folded box.
        EXPECT_EQ(seen.width, kMessageBoxMinimumWidth);
        if (withDetails) {
            EXPECT_EQ(seen.extraButtons, 1);
            EXPECT_TRUE(seen.foldedAtFirst);
            EXPECT_GE(seen.widthUnfolded, kMessageBoxMinimumWidth);
            EXPECT_EQ(seen.shown, details);
            EXPECT_GT(seen.ink, 0);
        } else {
            EXPECT_EQ(seen.extraButtons, 0);
        }
    }
}

}  // namespace
