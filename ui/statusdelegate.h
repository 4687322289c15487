#ifndef STATUSDELEGATE_H
#define STATUSDELEGATE_H

#include <QStyledItemDelegate>

#include <optional>

class RowStates;

// Draws the status cell: its text, and while the row's upload is in flight a bar of how much
// of the file has gone, with the percentage.
class StatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The bar comes from the row's state in `rows`.
    StatusDelegate(const RowStates *rows, QObject *parent);

    // The percentage the cell's bar shows; nothing when it shows no bar.
    std::optional<int> progressFor(const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;

private:
    const RowStates *rows;
};

#endif // STATUSDELEGATE_H
