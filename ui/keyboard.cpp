// The keyboard: Tab leaves the table, keys act on the selected row, Ctrl+V pastes, and every
// control has a name a screen reader reads.
#include "mabrexpic.h"

#include "clipboardpaste.h"
#include "imagetable.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

#include <functional>

using namespace ImageTable;

namespace {

const char kTableName[] = "图片列表";
const char kSponsorName[] = "赞助";

// The Menu key opens the table's menu at the selected row; the toolkit would place it at the
// current cell, which the whole-row highlight does not show.
class KeyboardMenuFilter : public QObject
{
public:
    KeyboardMenuFilter(QObject *parent, std::function<void()> open)
        : QObject(parent), open(std::move(open))
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ContextMenu
            && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
            open();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> open;
};

} // namespace

void MabrexPic::setUpKeyboard()
{
    // Tab moves on to the buttons; the arrows still move between rows.
    tableWidget->setTabKeyNavigation(false);

    tableWidget->setAccessibleName(QString::fromUtf8(kTableName));
    butadd->setAccessibleName(butadd->text());
    butup->setAccessibleName(butup->text());
    lable->setAccessibleName(QString::fromUtf8(kSponsorName));

    const auto openMenu = [this] { generateMenu(selectedRowPoint()); };
    auto *menuFilter = new KeyboardMenuFilter(this, openMenu);
    tableWidget->installEventFilter(menuFilter);
    // Where the Menu key of a host box ends up.
    tableWidget->viewport()->installEventFilter(menuFilter);

    const auto tableKey = [this](const QKeySequence &keys, Qt::ShortcutContext context,
                              std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, tableWidget);
        shortcut->setContext(context);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    tableKey(
        QKeySequence::Delete, Qt::WidgetWithChildrenShortcut, [this] { deleteRow(selectedRow()); });
    tableKey(QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::WidgetWithChildrenShortcut, openMenu);
    // Taken from the view, whose own copy takes the current cell rather than the selected row.
    tableKey(QKeySequence::Copy, Qt::WidgetWithChildrenShortcut, [this] { copySelectedLink(); });
    // A combo box's own keys; a host box with the focus opens itself.
    for (const QKeySequence &keys :
        {QKeySequence(Qt::Key_F4), QKeySequence(Qt::ALT | Qt::Key_Down)})
        tableKey(keys, Qt::WidgetShortcut, [this] { openSelectedHostBox(); });

    paste = new ClipboardPaste(this);
    connect(paste, &ClipboardPaste::filesPasted, this, &MabrexPic::addImageFiles);
    auto *pasteKey = new QShortcut(QKeySequence::Paste, this);
    connect(pasteKey, &QShortcut::activated, this,
        [this] { paste->paste(QApplication::clipboard()->mimeData()); });
}

void MabrexPic::makeHostBoxAccessible(QComboBox *box)
{
    // Out of the Tab chain, which is the table and the buttons; F4 on the table opens the
    // selected row's box.
    box->setFocusPolicy(Qt::ClickFocus);
    // A box has no menu of its own: a request on it goes on to the table's.
    box->setContextMenuPolicy(Qt::NoContextMenu);
    box->setAccessibleName(box->currentText());
    connect(box, &QComboBox::currentTextChanged, box, &QWidget::setAccessibleName);
    if (const QTableWidgetItem *header = tableWidget->horizontalHeaderItem(HostColumn))
        box->setAccessibleDescription(header->text());
}

QPoint MabrexPic::selectedRowPoint()
{
    const int row = selectedRow();
    if (row < 0)
        return QPoint(0, 0);
    const QTableWidgetItem *name = tableWidget->item(row, NameColumn);
    tableWidget->scrollToItem(name);
    return tableWidget->visualItemRect(name).center();
}

void MabrexPic::openSelectedHostBox()
{
    const int row = selectedRow();
    auto *box
        = row >= 0 ? qobject_cast<QComboBox *>(tableWidget->cellWidget(row, HostColumn)) : nullptr;
    if (!box)
        return;
    tableWidget->scrollTo(tableWidget->model()->index(row, HostColumn));
    box->showPopup();
}
