#ifndef HOSTBOX_H
#define HOSTBOX_H

#include <QComboBox>
#include <QPersistentModelIndex>

// A row's host box: the host labels, in the catalogue's order. It never takes the focus, so the
// arrows keep moving between rows and cells; it takes the keyboard only while it is open (a
// click, or F4 and Alt+Down on the table). A screen reader reads its name "图床网站" and its host
// as its value, and the host cell under it says the host too.
class HostBox : public QComboBox
{
    Q_OBJECT

public:
    // `cell` is the host cell the box is placed over.
    HostBox(const QPersistentModelIndex &cell, QWidget *parent);

private:
    void tellCell(const QString &label);

    QPersistentModelIndex cell;
};

#endif // HOSTBOX_H
