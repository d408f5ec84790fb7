#include "app/forms/FormStyle.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

#include "app/images/EmbeddedImages.h"

void setBackgroundPicture(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void setWhiteBackground(QWidget* widget, bool buttonsToo) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    if (buttonsToo) pal.setColor(QPalette::Button, QColor(255, 255, 255));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void installFontSubstitutes() {
    // Substitutes are only looked at when the named family itself is missing.
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Lucida Console"), QStringLiteral("DejaVu Sans Mono"));
    QFont::insertSubstitution(QStringLiteral("Monaco CE"), QStringLiteral("DejaVu Sans Mono"));
}

void fitPassPhraseField(QLineEdit* field, int characters) {
    QStyle* style = field->style();
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;

    const QFontMetrics metrics(field->font(), field);
    const QChar mask(style->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, field));
    const QRect nine = metrics.boundingRect(QStringLiteral("123456789"));
    int text = std::max({metrics.horizontalAdvance(QString(characters, QLatin1Char('W'))),
                         metrics.horizontalAdvance(QString(characters, mask)), nine.right() - nine.left() + 1});
    // What the field keeps free around its text: the bearings of the glyphs that overhang,
    // one pixel after the last one, the cursor, and the field's own margin on either side.
    text += std::max(0, -metrics.minLeftBearing()) * 2 + std::max(0, -metrics.minRightBearing()) + 1 +
            style->pixelMetric(QStyle::PM_TextCursorWidth, &option, field);
    const QMargins margins = field->textMargins();
    const int kLineEditMargin = 2;  // the toolkit's own space between frame and text
    const int inner = text + 2 * kLineEditMargin + margins.left() + margins.right();
    const QSize outer = style->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, field->sizeHint().height()), field);
    field->setFixedWidth(outer.width());
}
