#include "tablekeys.h"

#include "imagetable.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QShortcut>
#include <QTableWidget>

#include <functional>

using namespace ImageTable;

TableKeys::TableKeys(QTableWidget *table) : QObject(table), table(table)
{
    // Tab moves on to the buttons; the arrows still move between rows.
    table->setTabKeyNavigation(false);

    table->installEventFilter(this);
    // Where the Menu key of a host box ends up.
    table->viewport()->installEventFilter(this);

    const auto key = [this](const QKeySequence &keys, Qt::ShortcutContext context,
                         std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, this->table);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    key(QKeySequence::Delete, Qt::WidgetWithChildrenShortcut,
        [this] { emit deleteRequested(selectedRow(*this->table)); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::WidgetWithChildrenShortcut,
        [this] { emit menuRequested(selectedRowPoint()); });
    // Taken from the view, whose own copy takes the current cell rather than the selected row.
    key(QKeySequence::Copy, Qt::WidgetWithChildrenShortcut,
        [this] { emit copyRequested(selectedRow(*this->table)); });
    // A combo box's own keys; a host box with the focus opens itself.
    for (const QKeySequence &keys :
        {QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Down)})
        key(keys, Qt::WidgetShortcut, [this] { openSelectedHostBox(); });
}

int TableKeys::selectedRow(const QTableWidget &table)
{
    const QModelIndexList selected = table.selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.last().row();
}

bool TableKeys::eventFilter(QObject *watched, QEvent *event)
{
    // The Menu key opens the menu at the selected row; the toolkit would place it at the
    // current cell, which the whole-row highlight does not show.
    if (event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        emit menuRequested(selectedRowPoint());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QPoint TableKeys::selectedRowPoint()
{
    const int row = selectedRow(*table);
    if (row < 0)
        return QPoint(0, 0);
    const QTableWidgetItem *name = table->item(row, NameColumn);
    table->scrollToItem(name);
    return table->visualItemRect(name).center();
}

void TableKeys::openSelectedHostBox()
{
    const int row = selectedRow(*table);
    auto *box = row >= 0 ? qobject_cast<QComboBox *>(table->cellWidget(row, HostColumn)) : nullptr;
    if (!box)
        return;
    table->scrollTo(table->model()->index(row, HostColumn));
    box->showPopup();
}
