#include "locationscrubber.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kExifHeader("Exif\0\0", 6);
const QByteArray kJpegXmp("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kJpegExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
// After its signature: a GUID of 32 bytes, the full length and this part's offset.
constexpr int kExtendedXmpHeader = 35 + 32 + 4 + 4;
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
const QByteArray kPngXmpKeyword("XML:com.adobe.xmp");
// Bounds on the walk beside the bytes read: segments and chunks are skipped without reading.
constexpr int kMaxSegments = 4096;
constexpr int kMaxChunks = 16384;
const QByteArray kEmptyXmp("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                           "<x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>");
// What a location can take; more is an attack, not a photo.
constexpr qint64 kMaxPatchBytes = 1024 * 1024;
// A compressed XMP packet inflating beyond this is a bomb, not a packet.
constexpr qint64 kMaxInflatedXmp = 4 * 1024 * 1024;

quint32 be32(const QByteArray &b, int at)
{
    const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}
quint32 le32(const QByteArray &b, int at)
{
    const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

// EXIF data as JPEG carries it begins with "Exif\0\0"; PNG and WebP writers differ on it.
void scanExif(BoundedReader &reader, qint64 start, qint64 length, LocationFindings &findings)
{
    if (const std::optional<QByteArray> head = reader.read(start, qMin<qint64>(6, length));
        head && *head == kExifHeader) {
        start += kExifHeader.size();
        length -= kExifHeader.size();
    }
    ExifLocation::scan(reader, start, length, findings);
}

// Blanks the GPS properties of the XMP text found at `offset` of the file.
void scanXmpText(const QByteArray &text, qint64 offset, LocationFindings &findings)
{
    findings.blankXmp(XmpLocation::gpsRanges(text), offset);
}

void scanJpeg(BoundedReader &reader, LocationFindings &findings)
{
    qint64 at = 2;
    for (int segments = 0; segments < kMaxSegments; ++segments) {
        const std::optional<QByteArray> marker = reader.read(at, 2);
        if (!marker || uchar(marker->at(0)) != 0xff)
            return;
        const uchar kind = uchar(marker->at(1));
        if (kind == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (kind == 0xda || kind == 0xd9) // start of scan, end of image: no metadata follows
            return;
        if (kind == 0x01 || (kind >= 0xd0 && kind <= 0xd7)) { // markers without a length
            at += 2;
            continue;
        }
        const std::optional<QByteArray> size = reader.read(at + 2, 2);
        if (!size)
            return;
        const qint64 declared = (uchar(size->at(0)) << 8 | uchar(size->at(1))) - 2;
        if (declared < 0)
            return;
        const qint64 start = at + 4;
        // A segment cut off by the end of the file is read as far as it goes.
        const qint64 length = qMin(declared, reader.size() - start);
        if (kind == 0xe1) {
            const std::optional<QByteArray> head
                = reader.read(start, qMin<qint64>(length, kJpegExtendedXmp.size()));
            if (head && head->startsWith(kExifHeader)) {
                ExifLocation::scan(
                    reader, start + kExifHeader.size(), length - kExifHeader.size(), findings);
            } else if (head && head->startsWith(kJpegXmp)) {
                const qint64 textAt = start + kJpegXmp.size();
                if (const auto text = reader.read(textAt, length - kJpegXmp.size()))
                    scanXmpText(*text, textAt, findings);
            } else if (head && *head == kJpegExtendedXmp && length > kExtendedXmpHeader) {
                const qint64 textAt = start + kExtendedXmpHeader;
                if (const auto text = reader.read(textAt, length - kExtendedXmpHeader))
                    scanXmpText(*text, textAt, findings);
            }
        }
        at = start + declared;
    }
}

// The text of a compressed iTXt as far as it inflates, within the bound.
QByteArray inflated(const QByteArray &compressed)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    while (status == Z_OK && out.size() <= kMaxInflatedXmp) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // cut short
    }
    inflateEnd(&stream);
    return out;
}

// The XMP packet of an iTXt chunk whose data `data` starts at `dataAt` of the file.
void scanPngXmp(const QByteArray &data, qint64 dataAt, LocationFindings &findings)
{
    if (!data.startsWith(kPngXmpKeyword + '\0'))
        return;
    int at = kPngXmpKeyword.size() + 1;
    if (data.size() < at + 2)
        return;
    const bool compressed = data.at(at) != 0;
    const int flagsAt = at;
    at += 2;
    for (int field = 0; field < 2; ++field) { // language tag, translated keyword
        const int end = data.indexOf('\0', at);
        if (end < 0)
            return;
        at = end + 1;
    }
    const QByteArray text = data.mid(at);
    if (!compressed) {
        scanXmpText(text, dataAt + at, findings);
        return;
    }
    // Compressed text cannot be patched in place: a packet with a location (in as much of it
    // as inflates) goes whole, stored uncompressed so the chunk stays valid.
    if (XmpLocation::gpsRanges(inflated(text)).isEmpty())
        return;
    findings.found = true;
    findings.blank(dataAt + flagsAt, 2, '\0');
    // An empty packet where it fits, so readers see XMP without properties rather than junk.
    QByteArray blank(text.size(), ' ');
    if (kEmptyXmp.size() <= blank.size())
        blank.replace(0, kEmptyXmp.size(), kEmptyXmp);
    findings.patches.append({dataAt + at, blank});
    findings.removed.append(QStringLiteral("XMP (compressed, whole)"));
}

void scanPng(BoundedReader &reader, LocationFindings &findings)
{
    qint64 at = kPngSignature.size();
    for (int chunks = 0; chunks < kMaxChunks; ++chunks) {
        const std::optional<QByteArray> header = reader.read(at, 8);
        if (!header)
            return;
        const qint64 length = be32(*header, 0);
        const QByteArray type = header->mid(4, 4);
        const qint64 dataAt = at + 8;
        if (type == "IEND" || length > 0x7fffffff)
            return;
        if (type == "eXIf" || type == "iTXt") {
            const qint64 present = qMin(length, reader.size() - dataAt);
            const std::optional<QByteArray> data = reader.read(dataAt, present);
            if (!data)
                return;
            const int before = findings.patches.size();
            if (type == "eXIf")
                scanExif(reader, dataAt, present, findings);
            else
                scanPngXmp(*data, dataAt, findings);
            // A patched chunk gets the CRC of what is sent, so no decoder sees it damaged.
            if (findings.patches.size() > before && reader.contains(dataAt + length, 4)) {
                QByteArray sent = *data;
                for (int i = before; i < findings.patches.size(); ++i) {
                    const BytePatch &p = findings.patches.at(i);
                    sent.replace(int(p.offset - dataAt), p.bytes.size(), p.bytes);
                }
                uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(type.constData()), 4);
                crc = crc32(crc, reinterpret_cast<const Bytef *>(sent.constData()), uInt(length));
                QByteArray crcBytes(4, '\0');
                for (int i = 0; i < 4; ++i)
                    crcBytes[i] = char(crc >> (24 - 8 * i));
                findings.patches.append({dataAt + length, crcBytes});
            }
        }
        at = dataAt + length + 4;
    }
}

void scanWebp(BoundedReader &reader, LocationFindings &findings)
{
    const std::optional<QByteArray> riff = reader.read(0, 12);
    if (!riff)
        return;
    const qint64 end = qMin(reader.size(), qint64(le32(*riff, 4)) + 8);
    qint64 at = 12;
    for (int chunks = 0; chunks < kMaxChunks && at + 8 <= end; ++chunks) {
        const std::optional<QByteArray> header = reader.read(at, 8);
        if (!header)
            return;
        const QByteArray fourcc = header->left(4);
        const qint64 length = le32(*header, 4);
        const qint64 dataAt = at + 8;
        const qint64 present = qMin(length, end - dataAt);
        if (fourcc == "EXIF") {
            scanExif(reader, dataAt, present, findings);
        } else if (fourcc == "XMP ") {
            if (const std::optional<QByteArray> text = reader.read(dataAt, present))
                scanXmpText(*text, dataAt, findings);
        }
        at = dataAt + length + (length & 1);
    }
}

// The patches in file order, overlapping ones joined; nothing when two of them disagree on a
// byte (structures that share bytes: no blanking is safe) or they grow beyond the bound.
std::optional<QVector<BytePatch>> mergedPatches(QVector<BytePatch> patches)
{
    std::stable_sort(patches.begin(), patches.end(),
        [](const BytePatch &a, const BytePatch &b) { return a.offset < b.offset; });
    QVector<BytePatch> merged;
    qint64 bytes = 0;
    for (const BytePatch &p : qAsConst(patches)) {
        bytes += p.bytes.size();
        if (bytes > kMaxPatchBytes)
            return std::nullopt;
        if (merged.isEmpty() || p.offset > merged.last().offset + merged.last().bytes.size()) {
            merged.append(p);
            continue;
        }
        BytePatch &last = merged.last();
        const int at = int(p.offset - last.offset);
        const int shared = qMin(last.bytes.size() - at, p.bytes.size());
        if (last.bytes.mid(at, shared) != p.bytes.left(shared))
            return std::nullopt;
        last.bytes += p.bytes.mid(shared);
    }
    return merged;
}

} // namespace

LocationScrubber::Result LocationScrubber::scan(QIODevice &file)
{
    LocationFindings findings;
    BoundedReader reader(file, kMaxReadBytes);
    if (const std::optional<QByteArray> magic = reader.read(0, qMin<qint64>(12, reader.size()))) {
        if (magic->startsWith("\xff\xd8"))
            scanJpeg(reader, findings);
        else if (magic->startsWith(kPngSignature))
            scanPng(reader, findings);
        else if (magic->startsWith("RIFF") && magic->mid(8, 4) == "WEBP")
            scanWebp(reader, findings);
        else if (magic->startsWith(QByteArray("II*\0", 4))
            || magic->startsWith(QByteArray("MM\0*", 4)))
            ExifLocation::scan(reader, 0, reader.size(), findings, true);
    }
    file.seek(0);

    Result result;
    if (!findings.found)
        return result;
    if (findings.unremovable) {
        result.finding = Finding::NotRemovable;
        return result;
    }
    std::optional<QVector<BytePatch>> merged = mergedPatches(findings.patches);
    if (!merged) {
        result.finding = Finding::NotRemovable;
        return result;
    }
    result.finding = Finding::Removable;
    result.patches = *merged;
    result.removed = findings.removed;
    return result;
}

void LocationScrubber::apply(
    const QVector<BytePatch> &patches, qint64 offset, char *data, qint64 length)
{
    const qint64 end = offset + length;
    // In file order and apart: the first that ends after `offset`, then on while they start
    // before `end`.
    auto p = std::upper_bound(patches.cbegin(), patches.cend(), offset,
        [](qint64 at, const BytePatch &patch) { return at < patch.offset + patch.bytes.size(); });
    for (; p != patches.cend() && p->offset < end; ++p) {
        const qint64 from = qMax(offset, p->offset);
        const qint64 to = qMin(end, p->offset + p->bytes.size());
        if (from < to)
            std::copy_n(
                p->bytes.constData() + (from - p->offset), to - from, data + (from - offset));
    }
}

bool LocationScrubber::hasLocation(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return scan(file).finding != Finding::None;
}
