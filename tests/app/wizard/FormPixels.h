#pragma once
// What a form looks like, read from its pixels: whether a field shows a text whole, whether
// a note shows in red, and whether the window's metal background runs on unbroken at a point.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

#include "app/images/EmbeddedImages.h"

namespace formpixels {

// The field's look for a text: a line edit like it (size, font, frame, margins, echo mode),
// so that neither the form's reactions to the text nor a blinking cursor get into the
// picture.
inline QImage drawn(const QLineEdit* field, const QString& text) {
    QLineEdit like;
    like.setStyle(field->style());
    like.setStyleSheet(field->styleSheet());
    like.setFont(field->font());
    like.setFrame(field->hasFrame());
    like.setTextMargins(field->textMargins());
    like.setAlignment(field->alignment());
    like.setEchoMode(field->echoMode());
    like.setFixedSize(field->size());
    like.setText(text);
    like.setCursorPosition(static_cast<int>(text.size()));
    return like.grab().toImage();
}

// The columns inside the frame that carry dark ink: first and last, or -1.
inline std::pair<int, int> inkColumns(const QImage& image, const QRect& inside) {
    int first = -1;
    int last = -1;
    for (int x = inside.left(); x <= inside.right(); ++x)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 110) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Whether a line edit shows a text whole: the field is drawn with the text, the cursor
// behind it, and with the text less its last character. Shown whole, the two drawings agree
// up to where the shorter one ends (nothing scrolled, the first character not cut), and the
// last character adds ink of its own that stays clear of the frame (not cut either).
inline ::testing::AssertionResult showsWhole(QLineEdit* field, const QString& text) {
    const QImage all = drawn(field, text);
    const QImage less = drawn(field, text.left(text.size() - 1));
    QStyleOption option;
    option.initFrom(field);
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QRect inside = QRect(QPoint(0, 0), all.size()).adjusted(frame, frame, -frame - 1, -frame - 1);
    const auto [firstAll, lastAll] = inkColumns(all, inside);
    const auto [firstLess, lastLess] = inkColumns(less, inside);
    if (firstAll < 0 || firstLess < 0) return ::testing::AssertionFailure() << "no text drawn";
    for (int x = inside.left(); x <= lastLess; ++x)
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (all.pixel(x, y) != less.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "the text is scrolled: column " << x << " differs (field " << field->width() << " wide)";
    const int advance = field->fontMetrics().horizontalAdvance(text.right(1));
    if (lastAll - lastLess < advance / 2)
        return ::testing::AssertionFailure() << "the last character is cut: " << lastAll - lastLess
                                             << " columns of " << advance;
    if (lastAll >= inside.right())
        return ::testing::AssertionFailure() << "the text runs into the frame";
    return ::testing::AssertionSuccess();
}

// Whether a label shows something in red, read from its pixels: the forms write their
// refusal notes in red on the white panel. A label that is missing or hidden shows nothing.
inline bool showsRed(QLabel* label) {
    if (!label || !label->isVisible()) return false;
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 120 && c.green() < 90 && c.blue() < 90) return true;
        }
    return false;
}

// Whether the window, as drawn, shows its metal picture at these window coordinates just as
// the window's own picture lies there: one piece, no patch started afresh by a form inside.
inline ::testing::AssertionResult windowMetalAt(const QImage& window, QPoint at) {
    static const QImage metal = loadPixmap(QStringLiteral("bkgnd-metal.jpg")).toImage();
    if (metal.isNull()) return ::testing::AssertionFailure() << "no metal picture";
    const QRgb expected = metal.pixel(at.x() % metal.width(), at.y() % metal.height());
    const QRgb seen = window.pixel(at);
    if (seen == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << at.x() << "," << at.y() << " " << std::hex << seen
                                         << " instead of the window's " << expected;
}

}  // namespace formpixels
