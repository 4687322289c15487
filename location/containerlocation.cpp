#include "containerlocation.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <optional>

namespace {

const QByteArray kGifXmp("XMP DataXMP");
// What XMP-aware GIF writers put after the packet, so that a reader taking it for sub-blocks
// lands on the terminator: 0x01, then 0xff down to 0x00, before the terminator itself.
QByteArray gifXmpTrailer()
{
    QByteArray trailer(257, '\0');
    trailer[0] = '\x01';
    for (int i = 1; i < 257; ++i)
        trailer[i] = char(256 - i);
    return trailer;
}

quint32 le32(const QByteArray &b, int at)
{
    const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

void webpChunk(LocationFindings &findings, const QByteArray &fourcc, qint64 at, qint64 length)
{
    if (fourcc == "EXIF") {
        const std::optional<QByteArray> head = findings.reader.read(at, qMin<qint64>(6, length));
        const bool prefixed = head && *head == QByteArray("Exif\0\0", 6);
        ExifLocation::scan(findings, at + (prefixed ? 6 : 0), length - (prefixed ? 6 : 0), 0);
    } else if (fourcc == "XMP " || fourcc == QByteArray("XMP\0", 4)) {
        if (const std::optional<QByteArray> text = findings.reader.read(at, length))
            findings.blankXmp(XmpLocation::locationRanges(*text), at);
        else
            findings.uncertain(QStringLiteral("WebP XMP unreadable"));
    }
}

// The end of the sub-blocks from `at` on (one past the terminator), or -1.
qint64 subBlocksEnd(BoundedReader &reader, qint64 at)
{
    while (true) {
        const std::optional<QByteArray> size = reader.header(at, 1);
        if (!size)
            return -1;
        at += 1 + uchar(size->at(0));
        if (size->at(0) == 0)
            return at;
    }
}

// The XMP packet of an application extension whose data starts at `at`; readers take its
// bytes up to the terminator, sub-block sizes and all, so the packet is what it holds.
qint64 gifXmp(LocationFindings &findings, qint64 at)
{
    const qint64 end = subBlocksEnd(findings.reader, at);
    if (end < 0)
        return -1;
    const std::optional<QByteArray> data = findings.reader.read(at, end - 1 - at);
    if (!data) {
        findings.uncertain(QStringLiteral("GIF XMP unreadable"));
        return end;
    }
    static const QByteArray trailer = gifXmpTrailer();
    const QByteArray text = data->endsWith(trailer) ? data->chopped(trailer.size()) : *data;
    // A packet holding the terminator's byte is read differently by different readers.
    if (text.contains('\0'))
        findings.uncertain(QStringLiteral("GIF XMP of two readings"));
    findings.blankXmp(XmpLocation::locationRanges(text), at);
    return end;
}

// The block at `at`: where the next one starts, or -1 when it cannot be followed.
qint64 gifBlock(LocationFindings &findings, qint64 at, bool *done)
{
    BoundedReader &reader = findings.reader;
    const std::optional<QByteArray> introducer = reader.header(at, 1);
    if (!introducer)
        return -1;
    if (introducer->at(0) == 0x3b) {
        *done = true;
        return at + 1;
    }
    if (introducer->at(0) == 0x21) {
        const std::optional<QByteArray> label = reader.header(at + 1, 2);
        if (!label)
            return -1;
        if (uchar(label->at(0)) == 0xff && label->at(1) == 11) {
            const std::optional<QByteArray> id = reader.read(at + 3, 11);
            if (id && *id == kGifXmp)
                return gifXmp(findings, at + 14);
        }
        return subBlocksEnd(reader, at + 2);
    }
    if (introducer->at(0) != 0x2c)
        return -1;
    const std::optional<QByteArray> descriptor = reader.header(at, 10);
    if (!descriptor)
        return -1;
    const uchar flags = uchar(descriptor->at(9));
    const qint64 table = flags & 0x80 ? 3 << ((flags & 7) + 1) : 0;
    return subBlocksEnd(reader, at + 10 + table + 1); // past the LZW code size
}

} // namespace

namespace ContainerLocation {

void scanWebp(LocationFindings &findings)
{
    BoundedReader &reader = findings.reader;
    const std::optional<QByteArray> riff = reader.header(0, 12);
    const qint64 end = riff ? qint64(le32(*riff, 4)) + 8 : 0;
    if (!riff || end > reader.size()) {
        findings.uncertain(QStringLiteral("RIFF runs past the end"));
        return;
    }
    qint64 at = 12;
    while (at < end) {
        const std::optional<QByteArray> header = reader.header(at, 8);
        const qint64 length = header ? le32(*header, 4) : 0;
        if (!header || length > end - at - 8) {
            findings.uncertain(QStringLiteral("a WebP chunk runs past the RIFF end"));
            return;
        }
        webpChunk(findings, header->left(4), at + 8, length);
        at += 8 + length + (length & 1);
    }
}

void scanGif(LocationFindings &findings)
{
    BoundedReader &reader = findings.reader;
    const std::optional<QByteArray> screen = reader.header(0, 13);
    if (!screen) {
        findings.uncertain(QStringLiteral("GIF cut short"));
        return;
    }
    const uchar flags = uchar(screen->at(10));
    qint64 at = 13 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
    bool done = false;
    while (!done) {
        at = gifBlock(findings, at, &done);
        if (at < 0) {
            findings.uncertain(QStringLiteral("GIF blocks end before the trailer"));
            return;
        }
    }
}

} // namespace ContainerLocation
