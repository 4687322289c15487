#include "imageintake.h"

#include "imagefiles.h"
#include "upload/trace.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// How long the window may be busy with files before it answers events again: a slice of
// rows, then the table's layout and paint of them, which grow with the rows it holds. No
// fewer than this many files at a time, so that a drop of a few files is rows when the drop
// is over.
constexpr double kTurnMs = 30;
constexpr int kMinSliceFiles = 100;
constexpr int kMaxSliceFiles = 2000;

} // namespace

ImageIntake::ImageIntake(QObject *parent) : QObject(parent), slices(new QTimer(this))
{
    slices->setSingleShot(true);
    slices->setInterval(0);
    connect(slices, &QTimer::timeout, this, &ImageIntake::addSlice);
}

QString ImageIntake::refusal(const QUrl &url)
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

FileSize ImageIntake::sizeOf(const QString &path)
{
    // Sized before the row exists, so a file that vanished leaves no empty row behind.
    const FileSize info = get_size(path);
    if (info.size < 0)
        traceLine(QStringLiteral("无法读取文件大小, 不添加: ") + path);
    return info;
}

void ImageIntake::add(const QList<QUrl> &urls)
{
    const int room = qMax(0, kMaxWaitingFiles - int(pending.size()));
    const int taken = std::min({int(urls.size()), kMaxFilesPerIntake, room});
    if (taken < urls.size()) {
        traceLine(
            QStringLiteral("文件太多 (一次最多 %1 个, 等待添加的最多 %2 个), 不添加其中 %3 个")
                .arg(kMaxFilesPerIntake)
                .arg(kMaxWaitingFiles)
                .arg(urls.size() - taken));
    }
    if (taken == 0)
        return;
    pending += urls.mid(0, taken);
    if (!slices->isActive()) {
        sinceSlice.invalidate();
        addSlice();
    }
}

void ImageIntake::dropWaiting()
{
    if (!pending.isEmpty())
        traceLine(QStringLiteral("不再添加其余 %1 个文件").arg(pending.size()));
    pending.clear();
    slices->stop();
}

int ImageIntake::sliceSize() const
{
    // The table's layout and paint of the last slice, since it ended, leave the rest of the
    // turn to this one.
    if (!sinceSlice.isValid() || sliceFileMs <= 0)
        return kMinSliceFiles;
    const double leftMs = kTurnMs - double(sinceSlice.nsecsElapsed()) / 1e6;
    return qBound(kMinSliceFiles, int(leftMs / sliceFileMs), kMaxSliceFiles);
}

void ImageIntake::addSlice()
{
    const int count = sliceSize();
    QElapsedTimer clock;
    clock.start();
    QVector<File> files;
    int taken = 0;
    for (; taken < count && !pending.isEmpty(); ++taken) {
        const QUrl url = pending.takeFirst();
        const QString why = refusal(url);
        if (!why.isEmpty()) {
            traceLine(why);
            continue;
        }
        const QString path = ImageFiles::localPath(url);
        const FileSize info = sizeOf(path);
        if (info.size >= 0)
            files.append({path, info});
    }
    if (!files.isEmpty())
        emit filesReady(files);
    sliceFileMs = double(qMax<qint64>(clock.nsecsElapsed(), 1)) / 1e6 / qMax(taken, 1);
    if (!pending.isEmpty()) {
        sinceSlice.start();
        slices->start();
    }
}
