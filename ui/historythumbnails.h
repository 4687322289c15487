#ifndef HISTORYTHUMBNAILS_H
#define HISTORYTHUMBNAILS_H

#include <QCache>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>

// The small pictures of the history's rows, decoded on threads of their own from the files
// at their recorded paths and kept by key. A file that is gone or no longer the one that was
// sent (another size or time) has no picture.
class HistoryThumbnails : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSide = 32;

    explicit HistoryThumbnails(QObject *parent = nullptr);
    // Waits for the decodings running; none outlives the window.
    ~HistoryThumbnails() override;

    // The picture of the file as recorded, or a null pixmap: none yet (its decoding is asked
    // for and ready() follows) or none at all.
    QPixmap thumbnail(const QString &path, qint64 size, const QDateTime &mtime);

    // What the decoding threads run; ImagePreview's decoding unless a test holds it back.
    using Decoder = std::function<QImage(const QString &path, int maxSide)>;
    void setDecoder(Decoder decoder) { this->decoder = std::move(decoder); }

signals:
    // A picture (or the finding that there is none) is ready for thumbnail() to give.
    void ready();

private:
    struct Request
    {
        QString key;
        QString path;
        qint64 size;
        QDateTime mtime;
    };

    void startNext();
    void decoded(const QString &key, const QImage &image);

    QCache<QString, QPixmap> cache;
    // Asked for and not decoded yet: the rows on screen now are the last asked, so they go
    // first, and a long scroll leaves behind only what it passed.
    QList<Request> waiting;
    QSet<QString> asked;
    int running = 0;
    Decoder decoder;
    QThreadPool pool;
};

#endif // HISTORYTHUMBNAILS_H
