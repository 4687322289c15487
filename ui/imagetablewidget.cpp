#include "imagetablewidget.h"

void ImageTableWidget::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // Qt places every row's cell widget at once for each insertion into a shown table: with
    // a host box in each of thousands of rows, a drop would pay that for every slice twice.
    // The layout the new rows' boxes call for places them all, before the next paint.
    if (isVisible())
        scheduleDelayedItemsLayout();
    else
        QTableWidget::rowsInserted(parent, start, end);
}
