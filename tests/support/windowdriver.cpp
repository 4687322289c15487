/*
 * Finds the window's widgets by type, text or column and feeds them clicks, keys and drag events,
 * so a test goes through the same handlers as a user. Handlers for dialogs and menus are set up
 * before the click that opens them. Most lookups are not checked here, so the caller must have the
 * window built and the row present. Column 5 holds the host box and column 6 the status.
 */
#include "windowdriver.h"

#include "modaldriver.h"
#include "ui/mabrexpic.h"
#include "ui/rowstates.h"
#include "ui/statusdelegate.h"
#include "upload/upfile_pic.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace WindowDriver {

QTableWidget *table(const MabrexPic &window)
{
    return window.findChild<QTableWidget *>();
}

// The text must match exactly. The first match wins, and the result is null when there is none.
QPushButton *button(const QWidget &parent, const QString &text)
{
    for (QPushButton *candidate : parent.findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

QComboBox *hostBox(const MabrexPic &window, int row)
{
    return qobject_cast<QComboBox *>(table(window)->cellWidget(row, 5));
}

QString cell(const MabrexPic &window, int row, int column)
{
    const QTableWidgetItem *item = table(window)->item(row, column);
    return item ? item->text() : QString();
}

void addImage(MabrexPic &window, const QString &path)
{
    whenShown<QFileDialog>([path](QFileDialog *dialog) {
        // selectFile() is ignored while the name box has focus; typing is what a user does.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    button(window, QStringLiteral("添加图片"))->click();
}

void chooseFromMenu(MabrexPic &window, const QString &entry)
{
    whenShown<QMenu>([entry](QMenu *menu) {
        if (entry.isEmpty()) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        for (QAction *action : menu->actions()) {
            if (action->text() == entry) {
                // Return triggers the active action, so the entry has to be made active first.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // A missing entry gives a warning, and the menu is closed so that it does not stay open
        // over the window.
        qWarning("no menu entry %s", qPrintable(entry));
        menu->close();
    });
    // A real right-click, through the window system, as a user gives it; below the rows, so it
    // leaves the selection as it is.
    QWidget *viewport = table(window)->viewport();
    // The click goes to the native window, so the point is converted from the table's viewport to
    // window coordinates.
    const QPoint inWindow = viewport->mapTo(&window, QPoint(30, viewport->height() - 20));
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, inWindow);
}

void selectRow(MabrexPic &window, int row)
{
    QTableWidget *tableWidget = table(window);
    // The click lands in the middle of the row's cell in column 1, which needs an item. The table
    // is not scrolled first.
    const QRect rect = tableWidget->visualItemRect(tableWidget->item(row, 1));
    QTest::mouseClick(tableWidget->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// False when the time runs out. Before a batch has begun both conditions may already hold, so
// press the button first, as runBatch() does.
bool waitForBatchEnd(MabrexPic &window, int timeoutMs)
{
    QPushButton *upload = button(window, QStringLiteral("上传图片"));
    return QTest::qWaitFor(
        [&] { return upload->isEnabled() && window.findChildren<upfile_pic *>().isEmpty(); },
        timeoutMs);
}

bool runBatch(MabrexPic &window, int timeoutMs)
{
    button(window, QStringLiteral("上传图片"))->click();
    return waitForBatchEnd(window, timeoutMs);
}

QStringList statuses(const MabrexPic &window)
{
    QStringList list;
    // A cell without an item adds a null string, so the index in the list stays the row number.
    for (int row = 0; row < table(window)->rowCount(); ++row)
        list << cell(window, row, 6);
    return list;
}

std::optional<int> progressBar(const MabrexPic &window, int row)
{
    QTableWidget *tableWidget = table(window);
    const auto *delegate = qobject_cast<StatusDelegate *>(tableWidget->itemDelegateForColumn(6));
    if (!delegate) {
        qWarning("the status column has no StatusDelegate");
        return std::nullopt;
    }
    return delegate->progressFor(tableWidget->model()->index(row, 6));
}

RowStates *rowStates(const MabrexPic &window)
{
    return window.findChild<RowStates *>();
}

namespace {

// What the source offers in the drags below, so the target has a real choice between the two.
constexpr Qt::DropActions kFileManagerActions = Qt::CopyAction | Qt::MoveAction;

QPoint middleOf(const QWidget *target)
{
    return target->rect().center();
}

// Acceptance alone is not enough: a target that accepts but leaves the proposed move in place
// gives false.
bool takenAsCopy(const QDropEvent &event)
{
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

} // namespace

bool dragEnter(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(
        middleOf(target), kFileManagerActions, &mime, Qt::LeftButton, Qt::NoModifier);
    // A file manager proposes to move; the window must answer with a copy.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &enter);
    // Read before the leave event, which ends the drag so that the target is not left waiting for
    // a drop.
    const bool taken = takenAsCopy(enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    return taken;
}

bool dropFiles(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = middleOf(target);
    QDragEnterEvent enter(at, kFileManagerActions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A target that refuses the enter event gets no move or drop, as in a real drag.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, kFileManagerActions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, kFileManagerActions, &mime, Qt::LeftButton, Qt::NoModifier);
    // Proposes a move again, so that the copy must be the target's own choice at the drop too.
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    return takenAsCopy(drop);
}

QList<QUrl> fileUrls(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

void hoverCell(MabrexPic &window, int row, int column)
{
    QTableWidget *tableWidget = table(window);
    const QModelIndex cell = tableWidget->model()->index(row, column);
    // The cell's rectangle depends on the scroll position, so scrolling comes before it is read.
    tableWidget->scrollTo(cell);
    QWidget *viewport = tableWidget->viewport();
    const QPoint at = tableWidget->visualRect(cell).center();
    QTest::mouseMove(viewport, at);
    // Sent directly, so the test need not wait for the toolkit's tooltip delay.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
}

} // namespace WindowDriver
