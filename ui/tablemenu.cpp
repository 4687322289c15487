// The image table's context menu.
#include "mabrexpic.h"

#include "imageintake.h"
#include "imagelist.h"
#include "imagetable.h"
#include "tablekeys.h"
#include "upload/trace.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>

using namespace ImageTable;

namespace {

// Shared by the menu entry and copyLinkWithoutBox(), so both ways of copying a link leave the same
// trace.
const QString kCopiedLinkTrace = QStringLiteral("复制网络地址");

} // namespace

// Opens the table's menu at `pos`, given in viewport coordinates, and carries out the chosen entry
// before it returns.
void MabrexPic::generateMenu(const QPoint &pos)
{
    traceLine(QStringLiteral("pos (%1, %2)").arg(pos.x()).arg(pos.y()));

    // Taken before the menu opens; every entry acts on this row.
    const int row = TableKeys::selectedRow(*tableWidget);

    // The menu owns its actions and lives until the end of the method, so `chosen` can be compared
    // with them after the menu has closed.
    QMenu menu;
    QAction *addImage = menu.addAction(QStringLiteral("添加图片"));
    QAction *copyName = menu.addAction(QStringLiteral("复制名称"));
    QAction *copyLink = menu.addAction(QStringLiteral("复制网络链接"));
    QAction *upload = menu.addAction(QStringLiteral("上传文件"));
    QAction *clearTable = menu.addAction(QStringLiteral("清空表格"));
    QAction *deleteSelected = menu.addAction(QStringLiteral("选择删除"));

    // Blocks until an entry is chosen; null means the menu was dismissed.
    const QAction *chosen = menu.exec(tableWidget->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;

    // Read after the menu has closed, as rows may be added while it is open.
    const int rowCount = tableWidget->rowCount();
    const QString title = QStringLiteral("提示");
    if (chosen == addImage) {
        pladmin();
    } else if (chosen == copyName) {
        if (rowCount > 0 && row >= 0) {
            QApplication::clipboard()->setText(tableWidget->item(row, NameColumn)->text());
            QMessageBox::information(this, title, QStringLiteral("复制名称成功!"));
            traceLine(QStringLiteral("复制图片名称"));
        }
    } else if (chosen == copyLink) {
        if (copyLinkOf(row)) {
            QMessageBox::information(this, title, QStringLiteral("复制网络链接成功!"));
            traceLine(kCopiedLinkTrace);
        }
    } else if (chosen == upload) {
        // Goes by the table having rows at all, whether or not one is selected.
        if (rowCount > 0)
            startThread();
        else
            QMessageBox::information(this, title, QStringLiteral("请添加上传图片!"));
    } else if (chosen == clearTable) {
        traceLine(QStringLiteral("清空表格"));
        images->intake()->dropWaiting(); // the rest of a drop still being added, too
        traceLine(QStringLiteral("表格有 ") + QString::number(rowCount));
        // The count was taken before the loop and the first row is removed each time, as the rest
        // move up: three rows take three removals of row 0.
        for (int i = 0; i < rowCount; ++i) {
            traceLine(QStringLiteral("当前I的值 ") + QString::number(i));
            tableWidget->removeRow(0);
        }
    } else if (chosen == deleteSelected) {
        deleteRow(row);
    }
}

// An empty table leaves no trace; with rows but none selected (-1), the request is traced and
// nothing is removed.
void MabrexPic::deleteRow(int row)
{
    if (tableWidget->rowCount() == 0)
        return;
    traceLine(QStringLiteral("选择删除"));
    if (row >= 0)
        tableWidget->removeRow(row);
}

// False when no row is selected or the row has no link item, and the clipboard then keeps what it
// held. An item with empty text still counts as a link and is copied.
bool MabrexPic::copyLinkOf(int row)
{
    const QTableWidgetItem *link = row >= 0 ? tableWidget->item(row, LinkColumn) : nullptr;
    if (!link)
        return false;
    QApplication::clipboard()->setText(link->text());
    return true;
}

// Copies as the menu entry does, but without a message box to dismiss; a row without a link is
// passed over silently.
void MabrexPic::copyLinkWithoutBox(int row)
{
    if (copyLinkOf(row))
        traceLine(kCopiedLinkTrace);
}
