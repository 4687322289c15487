#ifndef TABLEKEYS_H
#define TABLEKEYS_H

#include <QObject>
#include <QPoint>

class QTableWidget;

// The image table's keys: Tab leaves it, the keys that act on a row act on the selected one,
// and the Menu key, Shift+F10, Delete and Ctrl+C are asked of whoever carries them out.
class TableKeys : public QObject
{
    Q_OBJECT

public:
    explicit TableKeys(QTableWidget *table);

    // The row every menu entry and key acts on; -1 when none is selected.
    static int selectedRow(const QTableWidget &table);

signals:
    // The table's menu, at `pos` in the viewport: over the selected row, or its corner.
    void menuRequested(const QPoint &pos);
    void deleteRequested(int row);
    void copyRequested(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPoint selectedRowPoint();
    void openSelectedHostBox();

    QTableWidget *table;
};

#endif // TABLEKEYS_H
