// Image files dropped onto the window: each becomes a row, as a pick in the dialog does. Many
// files become rows a slice at a time, between events.
#include "mabrexpic.h"

#include "imagefiles.h"
#include "upload/trace.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

namespace {

// How long the window may be busy with a drop before it answers events again: a slice of
// rows, then the table's layout and paint of them, which grow with the rows it holds. No
// fewer than this many files at a time, so that a drop of a few files is rows when the drop
// is over.
constexpr double kTurnMs = 30;
constexpr int kMinSliceFiles = 100;
constexpr int kMaxSliceFiles = 2000;

// Why a dropped URL is left out; empty when a drop would take it (its size is checked later,
// exactly as after a pick).
QString refusal(const QUrl &url)
{
    const QString path = ImageFiles::localPath(url);
    if (path.isEmpty())
        return QStringLiteral("不是本地文件, 不添加: ") + url.toDisplayString();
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
        if (refusal(url).isEmpty() && QFileInfo(ImageFiles::localPath(url)).isFile())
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
    if (!fileSlices) {
        fileSlices = new QTimer(this);
        fileSlices->setSingleShot(true);
        fileSlices->setInterval(0);
        connect(fileSlices, &QTimer::timeout, this, &MabrexPic::addFileSlice);
    }
    pendingFiles += urls;
    if (!fileSlices->isActive()) {
        sinceSlice.invalidate();
        addFileSlice();
    }
}

void MabrexPic::addFileSlice()
{
    // The table's layout and paint of the last slice, since it ended, leave the rest of the
    // turn to this one.
    int count = kMinSliceFiles;
    if (sinceSlice.isValid() && sliceFileMs > 0) {
        const double leftMs = kTurnMs - double(sinceSlice.nsecsElapsed()) / 1e6;
        count = qBound(kMinSliceFiles, int(leftMs / sliceFileMs), kMaxSliceFiles);
    }
    QElapsedTimer clock;
    clock.start();
    QStringList paths;
    QVector<FileSize> sizes;
    int taken = 0;
    for (; taken < count && !pendingFiles.isEmpty(); ++taken) {
        const QUrl url = pendingFiles.takeFirst();
        const QString why = refusal(url);
        if (!why.isEmpty()) {
            traceLine(why);
            continue;
        }
        const QString path = ImageFiles::localPath(url);
        const FileSize info = sizeImageFile(path);
        if (info.size >= 0) {
            paths << path;
            sizes << info;
        }
    }
    // The slice's rows go in at once, for the table to lay them out as one.
    const int first = tableWidget->rowCount();
    tableWidget->setRowCount(first + paths.size());
    for (int i = 0; i < paths.size(); ++i)
        fillImageRow(first + i, paths[i], sizes[i]);
    sliceFileMs = double(qMax<qint64>(clock.nsecsElapsed(), 1)) / 1e6 / qMax(taken, 1);
    if (!pendingFiles.isEmpty()) {
        sinceSlice.start();
        fileSlices->start();
    }
}

void MabrexPic::dropPendingFiles()
{
    if (!pendingFiles.isEmpty())
        traceLine(QStringLiteral("不再添加其余 %1 个文件").arg(pendingFiles.size()));
    pendingFiles.clear();
    if (fileSlices)
        fileSlices->stop();
}

void MabrexPic::closeEvent(QCloseEvent *event)
{
    // A closed window takes no more rows of a drop still being added.
    dropPendingFiles();
    QWidget::closeEvent(event);
}
