#ifndef STATUSDELEGATE_H
#define STATUSDELEGATE_H

#include <QStyledItemDelegate>

#include <optional>

// Draws the status cell: its text, and while the row's upload is in flight a bar of how much
// of the file has gone, with the percentage.
class StatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The percentage the cell's bar shows; nothing when it shows no bar.
    static std::optional<int> progressFor(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

#endif // STATUSDELEGATE_H
