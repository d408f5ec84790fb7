/*
 * Sets up the fonts and the one dialog of the start-up benchmark's bare window. The program calls
 * useToolFonts first, so the families that build names already have their installed substitutes
 * when the widgets resolve them. build then fills the dialog with a rich-text caption, a
 * word-wrapped line and an eight-character password field, or gives it only its title when text is
 * false.
 */
#include "tests/bench/BareWindow.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QVBoxLayout>

namespace barewindow {

namespace {
// The font sizes of the pass phrase dialog: its welcome line, and everything else.
constexpr int kCaptionPoints = 12;
constexpr int kTextPoints = 8;
// The most characters the pass phrase field accepts.
constexpr int kFieldLength = 8;
}  // namespace

void useToolFonts() {
    // Each missing family the widgets name is mapped to an installed one, so the fonts below
    // resolve the same way on every machine.
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Lucida Console"), QStringLiteral("DejaVu Sans Mono"));
    QFont::insertSubstitution(QStringLiteral("Monaco CE"), QStringLiteral("DejaVu Sans Mono"));
    QApplication::setFont(QFont(QStringLiteral("Verdana"), kTextPoints));
}

void build(QDialog& window, bool text) {
    window.setWindowTitle(QString::fromLatin1(text ? kTitle : kNoTextTitle));
    // Without text the dialog has no layout and no children, so nothing draws text when it is
    // shown.
    if (!text) return;
    auto* layout = new QVBoxLayout(&window);

    // Bold by its markup, as the tool's captions are, so that the rich text's layout runs too.
    auto* caption = new QLabel(&window);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setFont(QFont(QStringLiteral("Verdana"), kCaptionPoints));
    // Rich text makes the <b> markup render as bold.
    caption->setTextFormat(Qt::RichText);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    caption->setText(QStringLiteral("<b>Bare window</b>"));
    layout->addWidget(caption);

    auto* line = new QLabel(&window);
    line->setObjectName(QStringLiteral("line"));
    line->setFont(QFont(QStringLiteral("Verdana"), kTextPoints));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setText(QStringLiteral("A caption, a line of text and a pass phrase field, as the tool's first window."));
    layout->addWidget(line);

    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    field->setFont(QFont(QStringLiteral("Monaco CE"), kTextPoints));
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(kFieldLength);
    layout->addWidget(field, 0, Qt::AlignHCenter);
    // Focus goes to the field, which is the widget that takes input when the dialog opens.
    field->setFocus();
}

}  // namespace barewindow
