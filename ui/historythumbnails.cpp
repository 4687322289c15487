#include "historythumbnails.h"

#include "imagepreview.h"

#include <QFileInfo>
#include <QImage>

namespace {

constexpr int kThreads = 2;
// A few screens of rows; the rest are decoded again when they come back into view.
constexpr int kCachedPictures = 2000;
// Asked for beyond this and the oldest requests, rows long scrolled past, are dropped.
constexpr int kMaxWaiting = 200;

QString keyOf(const QString &path, qint64 size, const QDateTime &mtime)
{
    return path + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n')
        + QString::number(mtime.toMSecsSinceEpoch());
}

// The file at the path is still the one that was sent, as far as its size and time tell.
bool stillThere(const QString &path, qint64 size, const QDateTime &mtime)
{
    const QFileInfo info(path);
    return info.isFile() && (size < 0 || info.size() == size)
        && (!mtime.isValid()
            || info.lastModified().toMSecsSinceEpoch() == mtime.toMSecsSinceEpoch());
}

} // namespace

HistoryThumbnails::HistoryThumbnails(QObject *parent)
    : QObject(parent)
    , cache(kCachedPictures)
    , decoder([](const QString &path, int maxSide) { return ImagePreview::decode(path, maxSide); })
{
    pool.setMaxThreadCount(kThreads);
}

HistoryThumbnails::~HistoryThumbnails()
{
    pool.clear();
    pool.waitForDone();
}

QPixmap HistoryThumbnails::thumbnail(const QString &path, qint64 size, const QDateTime &mtime)
{
    const QString key = keyOf(path, size, mtime);
    if (const QPixmap *known = cache.object(key))
        return *known;
    if (asked.contains(key))
        return QPixmap();
    asked.insert(key);
    waiting.append({key, path, size, mtime});
    while (waiting.size() > kMaxWaiting)
        asked.remove(waiting.takeFirst().key);
    startNext();
    return QPixmap();
}

void HistoryThumbnails::startNext()
{
    while (running < kThreads && !waiting.isEmpty()) {
        const Request request = waiting.takeLast();
        ++running;
        const Decoder run = decoder;
        pool.start([this, request, run] {
            QImage image;
            if (stillThere(request.path, request.size, request.mtime))
                image = run(request.path, kSide);
            QMetaObject::invokeMethod(
                this, [this, key = request.key, image] { decoded(key, image); },
                Qt::QueuedConnection);
        });
    }
}

void HistoryThumbnails::decoded(const QString &key, const QImage &image)
{
    --running;
    asked.remove(key);
    // A null pixmap is kept too: the file has no picture, and is not read again.
    cache.insert(key, new QPixmap(QPixmap::fromImage(image)));
    startNext();
    emit ready();
}
