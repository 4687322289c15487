#ifndef PLAINTOOLTIPS_H
#define PLAINTOOLTIPS_H

#include <QObject>

class QAbstractItemView;

// Shows the tooltips of an item view's items as plain text: what an item holds as its tooltip
// (a failure's reason, the relay's own message) is never taken for markup.
class PlainToolTips : public QObject
{
    Q_OBJECT

public:
    explicit PlainToolTips(QAbstractItemView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *view;
};

#endif // PLAINTOOLTIPS_H
