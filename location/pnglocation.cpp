/*
 * Walks a PNG's chunks from IHDR to IEND, reading only their headers until one can hold a
 * location. The data of such a chunk is read whole and handed to the EXIF or text scanner, which
 * appends patches to the shared findings. When these change the data in place, a patch for the
 * chunk's CRC follows them.
 */
#include "pnglocation.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "locationfindings.h"
#include "pngtext.h"

#include <zlib.h>

#include <optional>

namespace {

constexpr qint64 kSignatureBytes = 8;

quint32 be32(const QByteArray &b, int at)
{
    // Read as uchar, since a signed char would spread its sign over the higher bytes; 00 00 00 0D
    // gives 13.
    const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// A patched chunk gets the CRC of what is sent, so no decoder sees it damaged.
void recomputeCrc(LocationFindings &findings, int before, const QByteArray &type,
    const QByteArray &data, qint64 dataAt)
{
    QByteArray sent = data;
    for (int i = before; i < findings.patches.size(); ++i) {
        // Patch offsets count from the start of the file, so `dataAt` is taken off to place them
        // in the chunk. Patches below index `before` belong to earlier chunks.
        const BytePatch &p = findings.patches.at(i);
        sent.replace(int(p.offset - dataAt), p.bytes.size(), p.bytes);
    }
    findings.patches.append({dataAt + data.size(), PngText::crc(type, sent)});
}

void metadataChunk(LocationFindings &findings, const QByteArray &type, qint64 at, qint64 length)
{
    const qint64 dataAt = at + 8;
    const std::optional<QByteArray> data = findings.reader.read(dataAt, length);
    if (!data) {
        findings.uncertain(QStringLiteral("a PNG metadata chunk unreadable"));
        return;
    }
    const int before = findings.patches.size();
    bool replaced = false;
    // Offsets inside EXIF count from its TIFF header, so the walk starts behind any prefix.
    if (type == "eXIf")
        ExifLocation::scan(findings, dataAt + PngText::exifHeaderBytes(*data),
            length - PngText::exifHeaderBytes(*data), 0);
    else
        replaced = PngText::scan(findings, type, *data, at);
    if (findings.patches.size() > before && !replaced)
        recomputeCrc(findings, before, type, *data, dataAt);
}

} // namespace

namespace PngLocation {

void scan(LocationFindings &findings)
{
    BoundedReader &reader = findings.reader;
    qint64 at = kSignatureBytes;
    // Without IHDR first it is no PNG: no reader follows its chunks to any metadata.
    const std::optional<QByteArray> first = reader.header(at, 8);
    if (!first || first->mid(4, 4) != "IHDR")
        return;
    while (true) {
        const std::optional<QByteArray> header = reader.header(at, 8);
        if (!header) {
            findings.uncertain(QStringLiteral("PNG chunks end before IEND"));
            return;
        }
        const qint64 length = be32(*header, 0);
        const QByteArray type = header->mid(4, 4);
        if (length > 0x7fffffff || !reader.contains(at + 8, length + 4)) {
            findings.uncertain(QStringLiteral("a PNG chunk runs past the end"));
            return;
        }
        if (type == "IEND")
            return;
        if (type == "eXIf" || PngText::isText(type))
            metadataChunk(findings, type, at, length);
        // Length, type, data and CRC: IHDR's 13 data bytes make a chunk of 25, so the next one
        // starts at 33.
        at += 8 + length + 4;
    }
}

} // namespace PngLocation
