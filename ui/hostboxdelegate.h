#ifndef HOSTBOXDELEGATE_H
#define HOSTBOXDELEGATE_H

#include <QStyledItemDelegate>

// Places each row's host box over its whole cell.
class HostBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

#endif // HOSTBOXDELEGATE_H
