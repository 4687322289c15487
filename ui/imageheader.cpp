#include "imageheader.h"

#include <QByteArray>
#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

#include <climits>

namespace {

// An icon lists at most this many pictures here; more are left to the icon's own size.
constexpr int kMaxIconEntries = 64;
constexpr int kIconEntryBytes = 16;
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

quint16 little16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// Qt's GIF decoder draws every frame on a canvas of the logical screen's size, which its
// reader does not report.
QSize gifScreen(const QByteArray &head)
{
    if (head.size() < 10 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return QSize();
    return QSize(little16(head, 6), little16(head, 8));
}

// An icon's directory gives at most 256x256, but a PNG inside is decoded at its own size.
QSize iconPngs(QIODevice &file, const QByteArray &head)
{
    if (head.size() < 6 || little16(head, 0) != 0
        || (little16(head, 2) != 1 && little16(head, 2) != 2))
        return QSize();
    QSize largest;
    const int count = qMin<int>(little16(head, 4), kMaxIconEntries);
    for (int i = 0; i < count; ++i) {
        if (!file.seek(6 + i * kIconEntryBytes))
            break;
        const QByteArray entry = file.read(kIconEntryBytes);
        if (entry.size() < kIconEntryBytes)
            break;
        if (!file.seek(qFromLittleEndian<quint32>(entry.constData() + 12)))
            continue;
        const QByteArray png = file.read(24);
        if (png.size() < 24 || !png.startsWith(kPngSignature))
            continue;
        const auto width = qFromBigEndian<quint32>(png.constData() + 16);
        const auto height = qFromBigEndian<quint32>(png.constData() + 20);
        // Beyond what a QSize holds is beyond any bound: the largest it can say.
        largest = largest.expandedTo(
            QSize(int(qMin<quint32>(width, INT_MAX)), int(qMin<quint32>(height, INT_MAX))));
    }
    return largest;
}

} // namespace

namespace ImageHeader {

QSize decodedSize(QImageReader &reader)
{
    const QSize size = reader.size();
    QIODevice *device = reader.device();
    if (!size.isValid() || !device || device->isSequential())
        return QSize();
    // The reader's own device, a file or clipboard bytes alike, put back where the reader
    // left it for the decoding that follows.
    const qint64 at = device->pos();
    if (!device->seek(0))
        return QSize();
    const QByteArray head = device->read(16);
    const QSize decoded = size.expandedTo(gifScreen(head)).expandedTo(iconPngs(*device, head));
    return device->seek(at) ? decoded : QSize();
}

} // namespace ImageHeader
