#ifndef HISTORYDELEGATE_H
#define HISTORYDELEGATE_H

#include <QCache>
#include <QStaticText>
#include <QStyledItemDelegate>

// Paints the history's cells as the standard delegate and a grid would look, with each text
// laid out once and kept: a scroll repaints every row on screen at each frame, and laying out
// every cell's text again, with the grid drawn as lines, took most of a frame.
class HistoryDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit HistoryDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;

private:
    // The text elided to `width` in `font`, laid out as plain text.
    const QStaticText &laidOut(const QString &text, const QFont &font, int width) const;

    mutable QCache<QString, QStaticText> texts;
};

#endif // HISTORYDELEGATE_H
