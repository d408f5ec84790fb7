#include "app/forms/FormStyle.h"

#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

#include "app/images/EmbeddedImages.h"

namespace {

// A widget fills the picture itself only while it is a window. A filled picture starts
// afresh at the widget's own corner, so a form inside another one would stand out as a
// patch of metal that does not match the metal around it; unfilled, the window's picture
// runs on behind it, one piece.
class WindowFillsPicture : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ParentChange)
            if (auto* widget = qobject_cast<QWidget*>(watched)) widget->setAutoFillBackground(widget->isWindow());
        return false;
    }
};

}  // namespace

void setBackgroundPicture(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setBrush(QPalette::Window, QBrush(loadPixmap(QStringLiteral("bkgnd-metal.jpg"))));
    widget->setPalette(pal);
    widget->setAutoFillBackground(widget->isWindow());
    widget->installEventFilter(new WindowFillsPicture(widget));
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

void keepRoomForLargestPage(QStackedWidget* stack) {
    // The stack itself would ask for the shown page's height for its width alone, and pages
    // whose height does not follow their width would then count on some pages and not on
    // others.
    int width = 0;
    for (int i = 0; i < stack->count(); ++i) {
        QWidget* page = stack->widget(i);
        page->ensurePolished();
        // A page never shown yet may keep the sizes its layouts worked out before its
        // fields got their final fonts and widths.
        for (QWidget* child : page->findChildren<QWidget*>()) child->updateGeometry();
        for (QLayout* layout : page->findChildren<QLayout*>()) layout->invalidate();
        width = std::max({width, page->sizeHint().width(), page->minimumSizeHint().width(), page->minimumWidth()});
    }
    width = std::max(width, stack->minimumWidth());
    int height = 0;
    for (int i = 0; i < stack->count(); ++i) {
        QWidget* page = stack->widget(i);
        height = std::max({height, page->sizeHint().height(), page->minimumSizeHint().height(), page->minimumHeight()});
        if (page->hasHeightForWidth()) height = std::max(height, page->heightForWidth(width));
    }
    stack->setMinimumSize(stack->minimumSize().expandedTo(QSize(width, height)));
}

QLabel* makeRefusalNote(QWidget* parent) {
    auto* note = new QLabel(parent);
    note->setObjectName(QStringLiteral("RefusedTextLabel"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(QFont(QStringLiteral("Verdana"), 8));
    QPalette red = note->palette();
    red.setColor(QPalette::WindowText, QColor(176, 0, 0));
    note->setPalette(red);
    QSizePolicy policy = note->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    note->setSizePolicy(policy);
    note->hide();
    return note;
}
