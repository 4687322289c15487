/*
 * Builds PNG, GIF and JPEG files by hand, so that the header can claim a large size while the file
 * stays small. The PNG is complete: each row is there, compressed by zlib and written out as the
 * compressor fills its buffer. The GIF and JPEG are short byte strings with next to no picture
 * data. A false result can leave a partly written file behind.
 */
#include "imagebombs.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace {

void appendBig16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff)).append(char(value & 0xff));
}

void appendLittle16(QByteArray &out, int value)
{
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void appendBig32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The length counts the data alone, but the CRC covers type and data, so it is taken from byte 4
// on, before it is appended itself.
bool writeChunk(QFile &file, const char *type, const QByteArray &data)
{
    QByteArray chunk;
    appendBig32(chunk, quint32(data.size()));
    chunk.append(type, 4).append(data);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0),
        reinterpret_cast<const Bytef *>(chunk.constData() + 4), uInt(chunk.size() - 4));
    appendBig32(chunk, quint32(crc));
    return file.write(chunk) == chunk.size();
}

} // namespace

namespace ImageBombs {

bool writePng(const QString &path, const QSize &size, PngPixels pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool rgb = pixels == PngPixels::Rgb;
    QByteArray header("\x89PNG\r\n\x1a\n", 8);
    if (file.write(header) != header.size())
        return false;
    QByteArray ihdr;
    appendBig32(ihdr, quint32(size.width()));
    appendBig32(ihdr, quint32(size.height()));
    ihdr.append(char(rgb ? 8 : 1)).append(char(rgb ? 2 : 0)); // depth, colour type
    ihdr.append(3, '\0'); // compression, filter, interlace
    if (!writeChunk(file, "IHDR", ihdr))
        return false;

    // Row by row through zlib: a filter byte and the row's zero bytes.
    const qint64 rowBytes = 1 + (rgb ? qint64(size.width()) * 3 : (size.width() + 7) / 8);
    // One zeroed row serves for each line. At 1 bit a width of 10 needs (10 + 7) / 8 = 2 bytes, 3
    // with the filter byte; as RGB it needs 31.
    const QByteArray row(int(rowBytes), '\0');
    z_stream stream {};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return false;
    QByteArray out(1 << 16, '\0');
    bool ok = true;
    // One pass more than there are rows: the last feeds nothing and asks zlib to finish, else the
    // end of the stream would stay inside the compressor.
    for (int y = 0; ok && y <= size.height(); ++y) {
        const bool last = y == size.height();
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        stream.avail_in = last ? 0 : uInt(row.size());
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            // Often 0, since zlib holds input back until it has enough to emit. A full buffer
            // means more may be waiting, so the loop goes round again.
            const int produced = out.size() - int(stream.avail_out);
            if (produced > 0)
                ok = ok && writeChunk(file, "IDAT", out.left(produced));
        } while (ok && stream.avail_out == 0 && status != Z_STREAM_END);
    }
    deflateEnd(&stream);
    return ok && writeChunk(file, "IEND", QByteArray());
}

bool writeGif(const QString &path, const QSize &size)
{
    QByteArray gif("GIF89a");
    appendLittle16(gif, size.width());
    appendLittle16(gif, size.height());
    gif.append(char(0x80)).append('\0').append('\0'); // a global table of two colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    gif.append(char(0x2c)); // the frame: at 0,0, one pixel
    appendLittle16(gif, 0);
    appendLittle16(gif, 0);
    appendLittle16(gif, 1);
    appendLittle16(gif, 1);
    // The pixel data below, 0x44 0x01, is read in 3-bit codes from the low bit up: 4 clears, 0 is
    // the pixel, 5 ends.
    gif.append('\0');
    // LZW with 2-bit codes: clear, pixel 0, end.
    gif.append(char(2)).append("\x02\x44\x01\x00", 4);
    gif.append(char(0x3b));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(gif) == gif.size();
}

bool writeJpeg(const QString &path, const QSize &size)
{
    QByteArray jpeg("\xff\xd8", 2);
    jpeg.append("\xff\xdb\x00\x43\x00", 5).append(64, char(1)); // one flat quantisation table
    jpeg.append("\xff\xc2\x00\x0b\x08", 5); // progressive, 8 bits
    // Height comes before width, unlike in the other two formats. Both must fit 16 bits: 70000
    // would be written as 4464.
    appendBig16(jpeg, size.height());
    appendBig16(jpeg, size.width());
    jpeg.append("\x01\x01\x11\x00", 4); // one grey component
    // A DC table with the one code "0": every block the same.
    jpeg.append("\xff\xc4\x00\x14\x00\x01", 6).append(15, '\0').append('\0');
    jpeg.append("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10); // first DC scan
    // 32 zero bits, each the code "0" for one block: data for 32 blocks, whatever size was
    // claimed.
    jpeg.append(4, '\0');
    jpeg.append("\xff\xd9", 2);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(jpeg) == jpeg.size();
}

} // namespace ImageBombs
