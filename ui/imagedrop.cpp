// Image files dropped onto the window: each becomes a row, as a pick in the dialog does.
#include "mabrexpic.h"

#include "imagefiles.h"
#include "upload/trace.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTableWidget>
#include <QUrl>

namespace {

// Why a dropped URL is left out; empty when a drop would take it (its size is checked later,
// exactly as after a pick).
QString refusal(const QUrl &url)
{
    if (!url.isLocalFile())
        return QStringLiteral("不是本地文件, 不添加: ") + url.toDisplayString();
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("是文件夹, 不添加: ") + path;
    if (!ImageFiles::matches(info.fileName()))
        return QStringLiteral("不是图片, 不添加: ") + path;
    return QString();
}

bool takesAny(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        if (refusal(url).isEmpty() && QFileInfo(url.toLocalFile()).isFile())
            return true;
    }
    return false;
}

// Files are copied into the table, never moved: a file manager must not delete them.
void acceptAsCopy(QDropEvent *event, bool wanted)
{
    if (wanted && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace

void MabrexPic::dragEnterEvent(QDragEnterEvent *event)
{
    dragTakesAny = takesAny(event->mimeData());
    acceptAsCopy(event, dragTakesAny);
}

void MabrexPic::dragMoveEvent(QDragMoveEvent *event)
{
    // Decided once on entering: the files do not change while the pointer moves.
    acceptAsCopy(event, dragTakesAny);
}

void MabrexPic::dropEvent(QDropEvent *event)
{
    acceptAsCopy(event, true);
    if (event->mimeData() && event->mimeData()->hasUrls())
        addImageFiles(event->mimeData()->urls());
}

void MabrexPic::addImageFiles(const QList<QUrl> &urls)
{
    // A visible table lays out every row's host box again for each row added, which makes a
    // drop of a thousand files take seconds; hidden, it lays them out once when shown again.
    // Nothing is painted in between, so nothing flickers.
    const bool hadFocus = tableWidget->hasFocus();
    tableWidget->hide();
    for (const QUrl &url : urls) {
        const QString why = refusal(url);
        if (why.isEmpty())
            appendImageRow(url.toLocalFile());
        else
            traceLine(why);
    }
    tableWidget->show();
    if (hadFocus)
        tableWidget->setFocus();
}
