/*
 * Paints a status cell in one of two ways, by whether RowStates has progress for its row. Without
 * progress the standard delegate draws it; with progress the style draws an empty item first and a
 * progress bar over it, which carries the status text and the percentage.
 */
#include "statusdelegate.h"

#include "rowstates.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace {

constexpr int kBarMargin = 2;

} // namespace

StatusDelegate::StatusDelegate(const RowStates *rows, QObject *parent)
    : QStyledItemDelegate(parent), rows(rows)
{ }

std::optional<int> StatusDelegate::progressFor(const QModelIndex &index) const
{
    const std::optional<int> percent = rows->progressAt(index.row());
    if (!percent)
        return std::nullopt;
    // Keeps the value within the bar's range: a report of 104 is drawn as 100.
    return qBound(0, *percent, 100);
}

void StatusDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const std::optional<int> percent = progressFor(index);
    if (!percent) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The cell's background and selection as usual; the text goes into the bar.
    QStyleOptionViewItem cell = option;
    // Fills in the cell's text and colours from the model; the text must be saved before it is
    // cleared for the item drawing.
    initStyleOption(&cell, index);
    const QString status = cell.text;
    cell.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    QStyleOptionProgressBar bar;
    // Takes palette and direction from the whole view, along with its rectangle, font metrics and
    // state, so those three are set for the cell afterwards.
    if (widget)
        bar.initFrom(widget);
    bar.rect = option.rect.adjusted(kBarMargin, kBarMargin, -kBarMargin, -kBarMargin);
    bar.fontMetrics = option.fontMetrics;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = *percent;
    bar.text = status + QLatin1Char(' ') + QString::number(*percent) + QLatin1Char('%');
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
