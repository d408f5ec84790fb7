#include "tests/support/TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextDocument>
#include <QTreeView>
#include <QWidget>

namespace textfit {

namespace {

QString nameOf(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}

void compare(std::vector<Cut>& cuts, const QWidget* widget, const QString& part, const QString& text, QSize need,
             QSize room) {
    if (need.width() > room.width()) cuts.push_back({nameOf(widget), part, text, false, need.width(), room.width()});
    if (need.height() > room.height())
        cuts.push_back({nameOf(widget), part, text, true, need.height(), room.height()});
}

// A label asks for the width of its longest unbreakable run when it wraps (the toolkit's
// minimum size hint wraps at every word boundary), of its whole text when it does not; and
// for the height of its text laid out at the width it has.
void label(std::vector<Cut>& cuts, QLabel* l) {
    if (l->text().isEmpty()) return;  // a picture
    const int height = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
    QString text = l->text();
    if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    compare(cuts, l, QString(), text, QSize(l->minimumSizeHint().width(), height), l->size());
}

void button(std::vector<Cut>& cuts, QAbstractButton* b) {
    if (b->text().isEmpty()) return;
    compare(cuts, b, QString(), b->text(), b->sizeHint(), b->size());
}

// A header section elides its text to the style's label rectangle within the section.
void header(std::vector<Cut>& cuts, QHeaderView* h) {
    const QAbstractItemModel* model = h->model();
    if (!model) return;
    for (int s = 0; s < h->count(); ++s) {
        if (h->isSectionHidden(s)) continue;
        const QString text = model->headerData(s, h->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        QStyleOptionHeader option;
        option.initFrom(h);
        option.orientation = h->orientation();
        if (h->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
        option.section = s;
        option.text = text;
        option.textAlignment = h->defaultAlignment();
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == s)
            option.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                : QStyleOptionHeader::SortUp;
        const QVariant font = model->headerData(s, h->orientation(), Qt::FontRole);
        const QFont used = font.canConvert<QFont>() ? qvariant_cast<QFont>(font) : h->font();
        option.fontMetrics = QFontMetrics(used, h);
        option.rect = h->orientation() == Qt::Horizontal
                          ? QRect(h->sectionViewportPosition(s), 0, h->sectionSize(s), h->height())
                          : QRect(0, h->sectionViewportPosition(s), h->width(), h->sectionSize(s));
        const QRect label = h->style()->subElementRect(QStyle::SE_HeaderLabel, &option, h);
        const QSize need(option.fontMetrics.horizontalAdvance(text), option.fontMetrics.height());
        compare(cuts, h, QStringLiteral("section %1").arg(s), text, need, label.size());
    }
}

// A cell asks for what its delegate says it needs (picture, text in the item's font, the
// style's margins) and has the rectangle the view draws it in.
void cells(std::vector<Cut>& cuts, QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (!model) return;
    // The rows as the view lays them out before its next paint, a scroll bar a long list
    // brings taking its width from the columns.
    view->doItemsLayout();
    bool wraps = false;
    if (auto* tree = qobject_cast<QTreeView*>(view)) wraps = tree->wordWrap();
    if (auto* table = qobject_cast<QTableView*>(view)) wraps = table->wordWrap();
    if (auto* list = qobject_cast<QListView*>(view)) wraps = list->wordWrap();
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r)
        for (int c = 0; c < model->columnCount(root); ++c) {
            const QModelIndex index = model->index(r, c, root);
            const QString text = index.data(Qt::DisplayRole).toString();
            const QRect rect = view->visualRect(index);
            if (text.isEmpty() || rect.isEmpty()) continue;  // hidden
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.font = view->font();
            option.fontMetrics = QFontMetrics(option.font, view);
            const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
            option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
            option.decorationPosition = QStyleOptionViewItem::Left;
            option.decorationAlignment = Qt::AlignCenter;
            option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            option.textElideMode = view->textElideMode();
            option.rect = rect;
            option.widget = view;
            if (wraps) option.features |= QStyleOptionViewItem::WrapText;
            QSize need = view->itemDelegateForIndex(index)->sizeHint(option, index);
            if (wraps) need.setWidth(0);  // a wrapping cell is short of height, if anything
            compare(cuts, view, QStringLiteral("row %1 column %2").arg(r).arg(c), text, need, rect.size());
        }
}

}  // namespace

std::vector<Cut> cutTextsOf(QWidget* widget) {
    std::vector<Cut> cuts;
    if (auto* l = qobject_cast<QLabel*>(widget))
        label(cuts, l);
    else if (auto* b = qobject_cast<QAbstractButton*>(widget))
        button(cuts, b);
    else if (auto* h = qobject_cast<QHeaderView*>(widget))
        header(cuts, h);
    else if (auto* v = qobject_cast<QAbstractItemView*>(widget))
        cells(cuts, v);
    return cuts;
}

std::vector<Cut> cutTexts(QWidget* window) {
    // The layouts take the texts' sizes first, as the event loop would before the next paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<Cut> cuts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (w->window() != window || (w != window && !w->isVisibleTo(window))) continue;
        for (Cut& cut : cutTextsOf(w)) cuts.push_back(std::move(cut));
    }
    return cuts;
}

std::string describe(const Cut& cut, const QString& place) {
    QString where = place.isEmpty() ? cut.widget : place;
    if (!cut.part.isEmpty()) where += QLatin1Char(' ') + cut.part;
    return QStringLiteral("%1: \"%2\" needs %3 pixels of %4, has %5")
        .arg(where, cut.text.simplified())
        .arg(cut.need)
        .arg(cut.height ? QStringLiteral("height") : QStringLiteral("width"))
        .arg(cut.room)
        .toStdString();
}

::testing::AssertionResult allTextsFit(QWidget* window) {
    const std::vector<Cut> cuts = cutTexts(window);
    if (cuts.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << nameOf(window).toStdString() << " shows texts cut off:";
    for (const Cut& cut : cuts) failure << "\n  " << describe(cut);
    return failure;
}

}  // namespace textfit
