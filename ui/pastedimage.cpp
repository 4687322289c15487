#include "pastedimage.h"

#include "imageheader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

namespace {

// A picture is decoded only up to this many pixels (512 MiB at 32 bits a pixel); a larger
// claim in a header is refused before anything is allocated for it.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 27;
// Qt's PNG writer maps this quality to zlib's fastest level: a 4K screenshot is written in
// two thirds of the default's time at the same size.
constexpr int kPngQuality = 80;

constexpr int kBmpFileHeader = 14;
enum BmpCompression : quint32 {
    BmpRgb = 0,
    BmpRle8 = 1,
    BmpRle4 = 2,
    BmpBitfields = 3,
    BmpAlphaBitfields = 6
};

// Reads and writes fail once `stop` is set, so a decoder or encoder in the middle of a large
// picture gives up at its next block.
class StoppableBuffer : public QBuffer
{
public:
    explicit StoppableBuffer(const std::atomic_bool &stop) : stop(stop) { }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        return stop ? -1 : QBuffer::readData(data, maxSize);
    }
    qint64 writeData(const char *data, qint64 maxSize) override
    {
        return stop ? -1 : QBuffer::writeData(data, maxSize);
    }

private:
    const std::atomic_bool &stop;
};

QString incomplete(qint64 has, qint64 needs)
{
    return QStringLiteral("剪贴板里的图片不完整: %1 字节, 图片头要 %2 字节").arg(has).arg(needs);
}

// Where an 8-bit run-length stream ends, or -1 when it ends before its end-of-bitmap code.
qint64 rle8End(const QByteArray &bytes, qint64 at)
{
    const qint64 size = bytes.size();
    while (at + 1 < size) {
        const auto count = quint8(bytes[int(at)]);
        const auto code = quint8(bytes[int(at + 1)]);
        at += 2;
        if (count > 0)
            continue;
        if (code == 1)
            return at;
        if (code == 2)
            at += 2;
        else if (code > 2)
            at += code + (code & 1);
    }
    return -1;
}

QString bmpTruncation(const QByteArray &bytes)
{
    if (bytes.size() < kBmpFileHeader + 16)
        return incomplete(bytes.size(), kBmpFileHeader + 16);
    const char *data = bytes.constData();
    const qint64 offset = qFromLittleEndian<quint32>(data + 10);
    const quint32 infoSize = qFromLittleEndian<quint32>(data + 14);
    qint64 width = 0, height = 0;
    quint32 bits = 0, compression = BmpRgb;
    if (infoSize == 12) {
        width = qFromLittleEndian<quint16>(data + 18);
        height = qFromLittleEndian<quint16>(data + 20);
        bits = qFromLittleEndian<quint16>(data + 24);
    } else {
        if (bytes.size() < kBmpFileHeader + 20)
            return incomplete(bytes.size(), kBmpFileHeader + 20);
        width = qFromLittleEndian<qint32>(data + 18);
        height = qAbs(qint64(qFromLittleEndian<qint32>(data + 22)));
        bits = qFromLittleEndian<quint16>(data + 28);
        compression = qFromLittleEndian<quint32>(data + 30);
    }
    const qint64 pixelsAt = qMax<qint64>(offset, kBmpFileHeader + infoSize);
    switch (compression) {
    case BmpRgb:
    case BmpBitfields:
    case BmpAlphaBitfields: {
        const qint64 rowBytes = (qMax<qint64>(width, 0) * bits + 31) / 32 * 4;
        const qint64 needs = pixelsAt + rowBytes * height;
        return bytes.size() < needs ? incomplete(bytes.size(), needs) : QString();
    }
    case BmpRle8:
        // Qt's reader fills what the runs leave out; the runs must still all be there.
        return rle8End(bytes, pixelsAt) < 0
            ? QStringLiteral("剪贴板里的图片不完整: 行程编码没有结束")
            : QString();
    default:
        // Qt's 4-bit run-length reader leaves what the runs skip as it found the memory.
        return QStringLiteral("剪贴板里的 BMP 压缩方式不能读取: %1").arg(compression);
    }
}

// The end marker after the first scan of the picture itself, past the segments before it (an
// Exif thumbnail is a JPEG of its own, end marker and all); entropy-coded data never holds
// FF D9.
QString jpegTruncation(const QByteArray &bytes)
{
    const auto byte = [&bytes](int at) { return quint8(bytes[at]); };
    int at = 2;
    int scan = -1;
    while (scan < 0 && at + 4 <= bytes.size()) {
        if (byte(at) != 0xff)
            break;
        const quint8 marker = byte(at + 1);
        if (marker == 0xff)
            at += 1;
        else if (marker == 0xda)
            scan = at;
        else if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            at += 2;
        else
            at += 2 + qFromBigEndian<quint16>(bytes.constData() + at + 2);
    }
    if (scan < 0 || bytes.indexOf(QByteArray("\xff\xd9", 2), scan) < 0)
        return QStringLiteral("剪贴板里的图片不完整: JPEG 没有结束标记");
    return QString();
}

QString decode(const QByteArray &encoded, const std::atomic_bool &stop, QImage *image)
{
    if (const QString why = PastedImage::truncation(encoded); !why.isEmpty())
        return why;
    StoppableBuffer buffer(stop);
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = ImageHeader::decodedSize(reader);
    if (!size.isValid())
        return QStringLiteral("剪贴板里的图片无法读取");
    if (qint64(size.width()) * size.height() > kMaxDecodedPixels)
        return QStringLiteral("剪贴板里的图片过大: %1x%2").arg(size.width()).arg(size.height());
    *image = reader.read();
    if (image->isNull())
        return QStringLiteral("剪贴板里的图片无法读取: ") + reader.errorString();
    return QString();
}

QString encodePng(const QImage &image, const std::atomic_bool &stop, QByteArray *png)
{
    StoppableBuffer buffer(stop);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(kPngQuality);
    if (!writer.write(image))
        return writer.errorString();
    *png = buffer.data();
    return QString();
}

// A write that Qt only buffered can still fail at the flush, and a commit has been seen to
// succeed on a full disk: the size on disk is the last word.
QString writeFile(const QByteArray &png, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write says nothing; the write after it fails with the reason.
    for (qint64 done = 0; done < png.size();) {
        const qint64 written = file.write(png.constData() + done, png.size() - done);
        if (written <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return why;
        }
        done += written;
    }
    if (!file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    const qint64 written = QFileInfo(path).size();
    if (written != png.size()) {
        QFile::remove(path);
        return QStringLiteral("写入的文件只有 %1 字节, 应有 %2 字节").arg(written).arg(png.size());
    }
    return QString();
}

} // namespace

namespace PastedImage {

QString truncation(const QByteArray &encoded)
{
    if (encoded.startsWith("BM"))
        return bmpTruncation(encoded);
    if (encoded.startsWith("\xff\xd8"))
        return jpegTruncation(encoded);
    return QString();
}

QString write(const QImage &decoded, const QByteArray &encoded, const QString &path,
    const std::atomic_bool &stop)
{
    QImage image = decoded;
    if (image.isNull()) {
        if (const QString why = decode(encoded, stop, &image); !why.isEmpty())
            return why;
    }
    QByteArray png;
    if (const QString why = encodePng(image, stop, &png); !why.isEmpty())
        return why;
    image = QImage(); // the picture's memory is given back before the file's is taken
    if (stop)
        return QStringLiteral("窗口已关闭");
    return writeFile(png, path);
}

} // namespace PastedImage
