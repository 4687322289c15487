#ifndef IMAGEPREVIEW_H
#define IMAGEPREVIEW_H

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class QTableWidget;

// The tooltip of a row's name cell: a small picture of its image, decoded on a thread of its
// own when the pointer first rests there and then kept for the row. A file that is gone or not
// decodable shows its name only.
class ImagePreview : public QObject
{
    Q_OBJECT

public:
    // The picture's longer side at most; the aspect is kept and a smaller image is not enlarged.
    static constexpr int kMaxSide = 256;

    explicit ImagePreview(QTableWidget *table);
    // Waits for a decoding still running; none outlives the table's window.
    ~ImagePreview() override;

    // Decodes at most kMaxSide on the longer side, without ever decoding a large image whole;
    // a null image when the file cannot be read as one. Only regular files are read: a pipe
    // could keep a decoding (and the window's closing, which waits for it) waiting for ever.
    static QImage decode(const QString &path);

    // What the decoding threads run; decode() unless a test holds decodings back with its own.
    using Decoder = std::function<QImage(const QString &path)>;
    void setDecoder(Decoder decoder) { this->decoder = std::move(decoder); }

    // The row is gone: its picture is no longer kept.
    void forget(int serial);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Tip
    {
        int serial = -1;
        QPoint globalPos;
        QRect cell;
        QString name;
    };

    void show(const Tip &tip, const QString *html);
    void request(int serial, const QString &path);
    void decoded(int serial, const QString &html, bool skipped);

    QTableWidget *table;
    // The tooltip texts, picture included, by row serial; an empty text: no picture.
    QCache<int, QString> pictures;
    QSet<int> decoding;
    Tip shown;
    // The row the pointer rests on; a queued decoding for another row is not started.
    std::shared_ptr<std::atomic_int> wanted = std::make_shared<std::atomic_int>(-1);
    Decoder decoder = &ImagePreview::decode;
    QThreadPool pool;
};

#endif // IMAGEPREVIEW_H
