#include "plaintooltips.h"

#include "outsidetext.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

PlainToolTips::PlainToolTips(QAbstractItemView *view) : QObject(view), view(view)
{
    view->viewport()->installEventFilter(this);
}

bool PlainToolTips::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || watched != view->viewport())
        return QObject::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = view->indexAt(help->pos());
    const QString tip = index.data(Qt::ToolTipRole).toString();
    // A cell without a tooltip of its own is left to whoever else shows one there (the
    // image preview) or to the view, which hides any tooltip still shown.
    if (tip.isEmpty())
        return false;
    QToolTip::showText(
        help->globalPos(), OutsideText::asRichText(tip), view->viewport(), view->visualRect(index));
    return true;
}
