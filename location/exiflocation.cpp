#include "exiflocation.h"

#include "boundedreader.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <QVector>

#include <algorithm>
#include <optional>

namespace {

constexpr quint16 kGpsIfdTag = 0x8825;
constexpr quint16 kXmpTag = 0x02bc;
constexpr qint64 kHeaderBytes = 8;
constexpr qint64 kEntryBytes = 12;
// A TIFF holds a handful of pages; a longer chain is a loop or an attack.
constexpr int kMaxIfds = 64;
// GPS fields are numbers and short texts; the processing method and area are the longest.
constexpr qint64 kMaxValueBytes = 64 * 1024;

// Bytes of one value of each TIFF field type (TIFF 6.0 and the IFD type of its supplements).
qint64 typeBytes(quint16 type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5: // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

struct Span
{
    qint64 start = 0;
    qint64 end = 0; // one past

    bool overlaps(const Span &other) const { return start < other.end && other.start < end; }
};

class Walker
{
public:
    Walker(BoundedReader &reader, qint64 base, qint64 length, LocationFindings &findings)
        : reader(reader), base(base), length(length), findings(findings)
    { }

    bool readHeader()
    {
        const std::optional<QByteArray> header = read(0, kHeaderBytes);
        if (!header)
            return false;
        if (header->startsWith(QByteArray("II*\0", 4)))
            bigEndian = false;
        else if (header->startsWith(QByteArray("MM\0*", 4)))
            bigEndian = true;
        else
            return false;
        firstIfd = u32(*header, 4);
        structure.append({0, kHeaderBytes});
        return true;
    }

    void walk(bool withXmp)
    {
        QVector<qint64> gpsIfds;
        std::optional<Span> xmp;
        qint64 next = firstIfd;
        for (int ifds = 0; next != 0 && ifds < kMaxIfds; ++ifds) {
            // An IFD seen twice would loop.
            if (seen.contains(next))
                break;
            seen.append(next);
            const std::optional<QByteArray> entries = readIfd(next);
            if (!entries)
                break;
            const int count = entries->size() / int(kEntryBytes);
            for (int i = 0; i < count; ++i) {
                const int at = i * int(kEntryBytes);
                const quint16 tag = u16(*entries, at);
                const quint16 type = u16(*entries, at + 2);
                if (tag == kGpsIfdTag) {
                    if (type == 4 || type == 13)
                        gpsIfds.append(u32(*entries, at + 8));
                    else if (type == 3)
                        gpsIfds.append(u16(*entries, at + 8));
                    else
                        findings.found = findings.unremovable = true; // a pointer we cannot follow
                } else if (withXmp && ifds == 0 && tag == kXmpTag && typeBytes(type) == 1) {
                    const qint64 bytes = u32(*entries, at + 4);
                    const qint64 offset = bytes <= 4 ? next + 2 + at + 8 : u32(*entries, at + 8);
                    xmp = Span {offset, offset + bytes};
                }
            }
            // The link to the next IFD follows the entries, when they were all there.
            next = nextIfd;
        }
        std::sort(gpsIfds.begin(), gpsIfds.end());
        gpsIfds.erase(std::unique(gpsIfds.begin(), gpsIfds.end()), gpsIfds.end());
        for (const qint64 gps : qAsConst(gpsIfds))
            blankGpsIfd(gps);
        if (xmp)
            blankXmp(*xmp);
    }

private:
    std::optional<QByteArray> read(qint64 offset, qint64 bytes)
    {
        if (offset < 0 || bytes < 0 || offset > length || bytes > length - offset)
            return std::nullopt;
        return reader.read(base + offset, bytes);
    }

    quint16 u16(const QByteArray &b, int at) const
    {
        const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
        return bigEndian ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    }
    quint32 u32(const QByteArray &b, int at) const
    {
        const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
        return bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                         : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    // The entries of the IFD at `offset` that lie in the structure (all of them, or as many as
    // fit when its count runs past the end); sets nextIfd when the link after them is there.
    std::optional<QByteArray> readIfd(qint64 offset)
    {
        nextIfd = 0;
        const std::optional<QByteArray> count = read(offset, 2);
        if (!count)
            return std::nullopt;
        const qint64 declared = u16(*count, 0);
        const qint64 room = (length - offset - 2) / kEntryBytes;
        const qint64 entries = qMin(declared, room);
        const std::optional<QByteArray> table = read(offset + 2, entries * kEntryBytes);
        if (!table)
            return std::nullopt;
        qint64 end = offset + 2 + entries * kEntryBytes;
        if (entries == declared) {
            if (const std::optional<QByteArray> link = read(end, 4)) {
                nextIfd = u32(*link, 0);
                end += 4;
            }
        }
        structure.append({offset, end});
        return table;
    }

    void blankGpsIfd(qint64 offset)
    {
        const std::optional<QByteArray> count = read(offset, 2);
        if (!count) {
            // The pointer leads out of the block: there is nothing we could blank.
            findings.found = findings.unremovable = true;
            return;
        }
        const qint64 declared = u16(*count, 0);
        gpsSpans.append({offset, qMin(length, offset + 2 + declared * kEntryBytes + 4)});
        if (declared == 0)
            return; // an empty GPS IFD holds no location
        findings.found = true;
        const qint64 entries = qMin(declared, (length - offset - 2) / kEntryBytes);
        const qint64 ifdEnd = qMin(length, offset + 2 + declared * kEntryBytes + 4);
        const Span ifd {offset, ifdEnd};
        // Blanking a GPS IFD that is also another IFD, or the header, would take other tags.
        for (const Span &s : qAsConst(structure)) {
            if (s.overlaps(ifd)) {
                findings.unremovable = true;
                return;
            }
        }
        const std::optional<QByteArray> table = read(offset + 2, entries * kEntryBytes);
        if (!table) {
            findings.unremovable = true;
            return;
        }
        QVector<Span> values;
        for (int i = 0; i < int(entries); ++i) {
            const int at = i * int(kEntryBytes);
            const qint64 bytes = typeBytes(u16(*table, at + 2)) * qint64(u32(*table, at + 4));
            if (bytes <= 4)
                continue;
            const qint64 start = u32(*table, at + 8);
            if (start >= length)
                continue; // not in the block: nothing there to blank
            const Span value {start, qMin(length, start + bytes)};
            if (value.end - value.start > kMaxValueBytes) {
                findings.unremovable = true; // no GPS field is this large
                return;
            }
            for (const Span &s : qAsConst(structure)) {
                if (s.overlaps(value)) {
                    findings.unremovable = true;
                    return;
                }
            }
            values.append(value);
        }
        findings.blank(base + offset, ifdEnd - offset, '\0');
        for (const Span &v : qAsConst(values))
            findings.blank(base + v.start, v.end - v.start, '\0');
        findings.removed.append(QStringLiteral("EXIF GPS (%1)").arg(declared));
    }

    void blankXmp(const Span &xmp)
    {
        const std::optional<QByteArray> text = read(xmp.start, xmp.end - xmp.start);
        if (!text)
            return; // unreadable: no location known in it
        const QVector<XmpLocation::Range> ranges = XmpLocation::gpsRanges(*text);
        // Blanks in a packet that shares bytes with the IFDs would rewrite them.
        for (const XmpLocation::Range &r : ranges) {
            const Span blanked {xmp.start + r.start, xmp.start + r.start + r.length};
            for (const Span &s : structure + gpsSpans) {
                if (s.overlaps(blanked)) {
                    findings.found = findings.unremovable = true;
                    return;
                }
            }
        }
        findings.blankXmp(ranges, base + xmp.start);
    }

    BoundedReader &reader;
    const qint64 base;
    const qint64 length;
    LocationFindings &findings;
    bool bigEndian = false;
    qint64 firstIfd = 0;
    qint64 nextIfd = 0;
    QVector<qint64> seen;
    QVector<Span> structure; // the header and the IFDs walked, which blanking must not touch
    QVector<Span> gpsSpans; // the GPS IFDs, emptied or already empty
};

} // namespace

namespace ExifLocation {

void scan(
    BoundedReader &reader, qint64 base, qint64 length, LocationFindings &findings, bool withXmp)
{
    Walker walker(reader, base, length, findings);
    if (walker.readHeader())
        walker.walk(withXmp);
}

} // namespace ExifLocation
