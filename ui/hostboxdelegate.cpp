#include "hostboxdelegate.h"

#include <QWidget>

void HostBoxDelegate::updateEditorGeometry(
    QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The table places every row's box again each time rows come. Asking the style for the
    // text area of every cell cost most of that with thousands of rows, and a box fills its
    // cell anyway.
    editor->setGeometry(option.rect);
}
