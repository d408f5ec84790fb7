#pragma once
// The printed copy of the drive's new pass phrase: one page with the logo, the pass phrase in
// three groups of eight inside a light frame, a sentence, three security rules and a footer
// line. Drawn on any open painter, so the same code serves the printer and an image.
#include <QLine>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <array>

class QPainter;

// Where each part of the sheet landed, in the painter's device pixels.
struct PassPhraseSheetLayout {
    int lineSpacing = 0;
    QRect logo;
    QRect heading;
    QRect passPhraseBox;    // the one-line box the pass phrase is centred in
    QRect passPhraseText;   // the rectangle the centred text takes
    QRect passPhraseFrame;  // the light frame drawn around it
    QRect sentence;
    QRect rulesTitle;
    std::array<QRect, 3> rules;
    QLine footerLine;
    QRect footer;
};

class PassPhraseSheet {
public:
    // Left and right edge of the text column, top edge of the logo, bottom distance of the
    // footer.
    static constexpr int Edge = 20;
    // How far the light frame stands outside the pass phrase.
    static constexpr int FrameGap = 4;

    // The pass phrase as printed: its first eight characters, "  -  ", the next eight, "  -  ",
    // the last eight.
    static QString printedForm(const QString& passPhrase);

    // Draws the sheet on an open painter for a page of width x height device pixels. The
    // painter's current font, one point larger, is the sheet's font.
    static PassPhraseSheetLayout paint(QPainter& painter, const QPixmap& logo, const QString& passPhrase, int width,
                                       int height);

    // Overwrites a string's characters in place before it is let go.
    static void wipe(QString& text);
};
