// The bare window beside the tool's first windows (the pass phrase dialog, the setup
// wizard's introduction and its pass phrase page): a caption, a line of text and a pass
// phrase field in the same fonts, set up by the bare window's own calls; and the old
// yardstick's window, which shows no text at all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QString>
#include <QStringList>

#include <string>

#include "app/ApplicationSettings.h"
#include "app/forms/FormStyle.h"
#include "app/forms/IntroductionPage.h"
#include "app/forms/PassAuthentication.h"
#include "app/forms/PassPhrasePage.h"
#include "tests/bench/BareWindow.h"

namespace {

const QStringList kNamedFamilies = {QStringLiteral("Verdana"), QStringLiteral("Lucida Console"),
                                    QStringLiteral("Monaco CE")};

// What the tool's start sets before its first window.
void useFontsAsTheToolDoes() {
    installFontSubstitutes();
    QApplication::setFont(
        QFont(QString::fromLatin1(settings::ApplicationFontFamily), settings::ApplicationFontPoints));
}

// Each named family with its stand-ins, as one text.
std::string substituteTable() {
    QStringList table;
    for (const QString& family : kNamedFamilies)
        table.append(family + QStringLiteral(": ") + QFont::substitutes(family).join(QStringLiteral(", ")));
    return table.join(QStringLiteral("; ")).toStdString();
}

// How many pixels of an area of a window's picture carry dark ink.
int inkIn(const QImage& window, const QRect& where) {
    const QRect area = where & window.rect();
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(window.pixel(x, y)) < 110) ++ink;
    return ink;
}

}  // namespace

// The bare window names the tool's fonts and their stand-ins itself, with none of the tool's
// code: from a start without them it ends with the tool's table and application font.
TEST(BareWindow, SetsUpTheToolsFontsByItself) {
    useFontsAsTheToolDoes();
    const std::string tool = substituteTable();
    const QFont toolFont = QApplication::font();
    for (const QString& family : kNamedFamilies) ASSERT_FALSE(QFont::substitutes(family).isEmpty());

    for (const QString& family : kNamedFamilies) QFont::removeSubstitutions(family);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 11));   // one the tool never names
    barewindow::useToolFonts();
    EXPECT_EQ(substituteTable(), tool);
    EXPECT_EQ(QApplication::font().toString().toStdString(), toolFont.toString().toStdString());
}

// Each text the bare window shows is in the font, size and pitch of one that the tool's first
// windows show, its caption bold by markup as theirs, its field masked as the dialog's.
TEST(BareWindow, ShowsTheFirstWindowsTextInTheirFonts) {
    useFontsAsTheToolDoes();
    barewindow::useToolFonts();
    QDialog bare;
    barewindow::build(bare, true);
    auto* caption = bare.findChild<QLabel*>(QStringLiteral("caption"));
    auto* line = bare.findChild<QLabel*>(QStringLiteral("line"));
    auto* field = bare.findChild<QLineEdit*>(QStringLiteral("field"));
    ASSERT_NE(caption, nullptr);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(field, nullptr);

    PassAuthentication dialog;
    IntroductionPage introduction;
    PassPhrasePage passPhrasePage;
    const struct {
        const char* what;
        const QWidget* bare;
        const QWidget* tool;
    } pairs[] = {
        {"the pass phrase dialog's welcome", caption, dialog.welcomeTextLabel},
        {"the pass phrase dialog's status line", line, dialog.authenticationTextLabel},
        {"the wizard's introduction", line, introduction.IntroTextLabel},
        {"the pass phrase dialog's field", field, dialog.PassLineEdit00},
        {"the wizard's pass phrase field", field, passPhrasePage.PassLineEdit00},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.what);
        const QFontInfo bareFont(p.bare->font());
        const QFontInfo toolFont(p.tool->font());
        EXPECT_EQ(bareFont.family().toStdString(), toolFont.family().toStdString());
        EXPECT_EQ(bareFont.styleName().toStdString(), toolFont.styleName().toStdString());
        EXPECT_EQ(bareFont.pointSize(), toolFont.pointSize());
        EXPECT_EQ(bareFont.fixedPitch(), toolFont.fixedPitch());
    }
    EXPECT_TRUE(QFontInfo(field->font()).fixedPitch());
    EXPECT_EQ(caption->textFormat(), Qt::RichText);
    EXPECT_EQ(caption->textFormat(), dialog.welcomeTextLabel->textFormat());
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("<b>")));
    EXPECT_TRUE(dialog.welcomeTextLabel->text().startsWith(QStringLiteral("<b>")));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->echoMode(), dialog.PassLineEdit00->echoMode());
}

// Shown, the bare window's caption and line carry ink; the old yardstick's window, its title
// alone, carries none anywhere.
TEST(BareWindow, ItsTextShowsAndTheOldYardsticksWindowHasNone) {
    useFontsAsTheToolDoes();
    barewindow::useToolFonts();
    QDialog bare;
    barewindow::build(bare, true);
    bare.show();
    const QImage picture = bare.grab().toImage();
    EXPECT_EQ(bare.windowTitle().toStdString(), barewindow::kTitle);
    for (const char* name : {"caption", "line"}) {
        SCOPED_TRACE(name);
        const auto* label = bare.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_GT(inkIn(picture, label->geometry()), 20);
    }
    const auto* field = bare.findChild<QLineEdit*>(QStringLiteral("field"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->text().isEmpty());

    QDialog old;
    barewindow::build(old, false);
    old.show();
    EXPECT_EQ(old.windowTitle().toStdString(), barewindow::kNoTextTitle);
    EXPECT_TRUE(old.findChildren<QWidget*>().isEmpty());
    const QImage oldPicture = old.grab().toImage();
    EXPECT_FALSE(oldPicture.isNull());
    EXPECT_EQ(inkIn(oldPicture, oldPicture.rect()), 0);
}
