#ifndef IMAGETABLEWIDGET_H
#define IMAGETABLEWIDGET_H

#include <QTableWidget>

// The window's table. Rows that come are laid out once, before the table is next painted,
// however many come in between.
class ImageTableWidget : public QTableWidget
{
    Q_OBJECT

public:
    using QTableWidget::QTableWidget;

protected slots:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
};

#endif // IMAGETABLEWIDGET_H
