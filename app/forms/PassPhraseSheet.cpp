/*
 * Draws the one-page pass phrase sheet from top to bottom on whatever painter it is given and
 * records where each part landed in the layout it returns. Every vertical step is a multiple of
 * the line spacing L, measured after the font is enlarged, so the sheet grows with the painter's
 * font. printedForm splits the phrase into its three groups, and wipe overwrites the temporary
 * printed copy as soon as it has been drawn and measured.
 */
#include "app/forms/PassPhraseSheet.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

// The sheet's texts belong to the print page's translations.
namespace {
// Marked with QT_TRANSLATE_NOOP only so they are collected for translation under the print page's
// context; paint translates each one at draw time.
const char* const kSecurityRules[3] = {
    QT_TRANSLATE_NOOP("PassPrintPage", "- keep this sheet in a secure place."),
    QT_TRANSLATE_NOOP("PassPrintPage", "- learn your pass phrase by heart."),
    QT_TRANSLATE_NOOP("PassPrintPage",
                      "- do not write it down. Do not pass it on. Beware when typing it on your keyboard."),
};
}  // namespace

QString PassPhraseSheet::printedForm(const QString& passPhrase) {
    const QString separator = QStringLiteral("  -  ");
    // mid clamps to the string, so a short phrase yields short or empty groups and anything past
    // 24 characters is dropped; a 10-character phrase gives its first eight, the separator, the
    // last two, the separator and nothing.
    return passPhrase.mid(0, 8) + separator + passPhrase.mid(8, 8) + separator + passPhrase.mid(16, 8);
}

void PassPhraseSheet::wipe(QString& text) {
    // An empty string holds nothing to overwrite.
    if (text.isEmpty()) return;
    text.fill(QChar(u'\0'));  // in place when the string is not shared
    text.clear();
}

PassPhraseSheetLayout PassPhraseSheet::paint(QPainter& painter, const QPixmap& logo, const QString& passPhrase,
                                             int width, int height) {
    PassPhraseSheetLayout layout;

    QFont font = painter.font();
    // Qt reports a point size of -1 for a font set in pixels, so such a font grows by one pixel
    // instead.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    else
        font.setPixelSize(font.pixelSize() + 1);
    painter.setFont(font);
    // Read after setFont, so L is the enlarged font's spacing and every y below scales with it.
    const int L = painter.fontMetrics().lineSpacing();
    layout.lineSpacing = L;
    const int W = width;
    const int H = height;
    // Width of the text column, with Edge kept free on both sides: a 600-pixel page gives 560.
    const int T = W - 2 * Edge;

    // The logo is centred horizontally; a null logo has zero size, so its rectangle collapses to a
    // point and the heading moves up by the logo's height.
    layout.logo = QRect((W - logo.width()) / 2, Edge, logo.width(), logo.height());
    if (!logo.isNull()) painter.drawPixmap(layout.logo.topLeft(), logo);

    // With a 50-pixel logo and L = 15, the heading is at 20 + 50 + 150 = 220, the phrase at 250,
    // the sentence at 325, the rules title at 355 and the rules at 370, 385 and 400.
    const int y1 = Edge + logo.height() + 10 * L;
    layout.heading = QRect(Edge, y1, T, L);
    painter.drawText(layout.heading, Qt::AlignLeft | Qt::TextExpandTabs | Qt::TextDontClip,
                     QCoreApplication::translate("PassPrintPage",
                                                 "The Pass Phrase for your VELT drive with encryption is:"));

    const int y2 = y1 + 2 * L;
    layout.passPhraseBox = QRect(Edge, y2, T, L);
    QString printed = printedForm(passPhrase);
    painter.drawText(layout.passPhraseBox, Qt::AlignCenter, printed);
    // Measured before wipe, while the printed text still exists; the frame is built from this
    // rectangle, not from the wider box.
    layout.passPhraseText = painter.boundingRect(layout.passPhraseBox, Qt::AlignCenter, printed);
    wipe(printed);
    layout.passPhraseFrame = layout.passPhraseText.adjusted(-FrameGap, -FrameGap, FrameGap, FrameGap);
    // save and restore keep the light grey pen and the empty brush to the frame alone.
    painter.save();
    painter.setPen(QPen(QColor(192, 192, 192), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(layout.passPhraseFrame);
    painter.restore();

    painter.setPen(QPen(QColor(128, 128, 128)));

    const int y3 = y2 + 5 * L;
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    layout.sentence = QRect(Edge, y3, T, 3 * L);
    painter.drawText(layout.sentence, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QCoreApplication::translate(
                         "PassPrintPage", "Your pass phrase is unknown to Vorda and Vorda doesn't need to know it."));

    QFont normal = font;
    normal.setWeight(QFont::Normal);
    painter.setFont(normal);
    const int y4 = y3 + 2 * L;
    const int ruleFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;  // clipped to its box
    layout.rulesTitle = QRect(Edge, y4, T, L);
    painter.drawText(layout.rulesTitle, ruleFlags,
                     QCoreApplication::translate("PassPrintPage", "A few security rules:"));
    for (int i = 0; i < 3; ++i) {
        layout.rules[static_cast<std::size_t>(i)] = QRect(Edge, y4 + (i + 1) * L, T, L);
        painter.drawText(layout.rules[static_cast<std::size_t>(i)], ruleFlags,
                         QCoreApplication::translate("PassPrintPage", kSecurityRules[i]));
    }

    QFont italic = normal;
    italic.setItalic(true);
    painter.setFont(italic);
    // The footer is anchored to the bottom of the page: with H = 800 and L = 15 the line is at 750
    // and the footer text occupies 765 to 780, leaving Edge below it.
    const int yF = H - 2 * L - Edge;
    // Runs from the left edge to 40 pixels short of the right edge of the page.
    layout.footerLine = QLine(Edge, yF, W - 40, yF);
    painter.drawLine(layout.footerLine);
    layout.footer = QRect(Edge, yF + L, T, L);
    painter.drawText(layout.footer, Qt::AlignRight | Qt::AlignTop,
                     QCoreApplication::translate("PassPrintPage",
                                                 "VELT and Vorda are trademarks of Vorda. All rights reserved."));
    return layout;
}
