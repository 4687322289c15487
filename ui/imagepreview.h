#ifndef IMAGEPREVIEW_H
#define IMAGEPREVIEW_H

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class QTableWidget;
class RowStates;

// The tooltip of a row's name cell: a small picture of its image, decoded on a thread of its
// own when the pointer first rests there and then kept with the row's state. A file that is gone or
// not decodable shows its name only.
class ImagePreview : public QObject
{
    Q_OBJECT

public:
    // The picture's longer side at most; the aspect is kept and a smaller image is not enlarged.
    static constexpr int kMaxSide = 256;

    ImagePreview(QTableWidget *table, RowStates *rows);
    // Waits for a decoding still running; none outlives the table's window.
    ~ImagePreview() override;

    // Decodes at most `maxSide` on the longer side, without ever decoding a large image whole;
    // a null image when the file cannot be read as one, states no size, or claims more than
    // 50 million pixels (a small file can claim gigabytes). Only regular files are read: a pipe
    // could keep a decoding (and the window's closing, which waits for it) waiting for ever.
    static QImage decode(const QString &path, int maxSide = kMaxSide);

    // What the decoding threads run; decode() unless a test holds decodings back with its own.
    using Decoder = std::function<QImage(const QString &path)>;
    void setDecoder(Decoder decoder) { this->decoder = std::move(decoder); }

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
    // Keeps the tooltip texts, picture included (an empty text: no picture), with the rows.
    RowStates *rows;
    Tip shown;
    // The row the pointer rests on; a queued decoding for another row is not started.
    std::shared_ptr<std::atomic_int> wanted = std::make_shared<std::atomic_int>(-1);
    Decoder decoder = [](const QString &path) { return decode(path); };
    QThreadPool pool;
};

#endif // IMAGEPREVIEW_H
