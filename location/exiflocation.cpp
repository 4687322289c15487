#include "exiflocation.h"

#include "boundedreader.h"
#include "iptclocation.h"
#include "jpeglocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <algorithm>
#include <optional>

namespace {

constexpr quint16 kGpsIfdTag = 0x8825;
constexpr quint16 kExifIfdTag = 0x8769;
constexpr quint16 kSubIfdsTag = 0x014a;
constexpr quint16 kXmpTag = 0x02bc;
constexpr quint16 kIptcTag = 0x83bb;
constexpr quint16 kPhotoshopTag = 0x8649;
constexpr quint16 kThumbnailTag = 0x0201;
constexpr quint16 kThumbnailLengthTag = 0x0202;
constexpr quint16 kMpEntryTag = 0xb002;
constexpr qint64 kHeaderBytes = 8;
constexpr qint64 kEntryBytes = 12;
constexpr qint64 kMpEntryBytes = 16;
// A TIFF holds a handful of pages and sub-IFDs; more is a loop or an attack.
constexpr int kMaxIfds = 256;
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

struct Entry
{
    quint16 tag = 0;
    quint16 type = 0;
    qint64 count = 0;
    Span value; // where its values are, inline or not
};

class Walker
{
public:
    Walker(LocationFindings &findings, qint64 base, qint64 length, int depth)
        : findings(findings), base(base), length(length), depth(depth)
    { }

    bool readHeader();
    void walk();
    QVector<ExifLocation::Image> mpfEntries();

private:
    std::optional<QByteArray> read(qint64 offset, qint64 bytes)
    {
        if (offset < 0 || bytes < 0 || offset > length || bytes > length - offset)
            return std::nullopt;
        return findings.reader.read(base + offset, bytes);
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
    QVector<Entry> entries(qint64 offset);
    QVector<qint64> pointers(const Entry &e);
    void take(const Entry &e, QVector<qint64> &ifds);
    void blankGpsIfd(qint64 offset);
    bool touchesStructure(const Span &s) const
    {
        return std::any_of(
            structure.cbegin(), structure.cend(), [&](const Span &t) { return t.overlaps(s); });
    }
    void walkBlocks();

    LocationFindings &findings;
    const qint64 base;
    const qint64 length;
    const int depth;
    bool bigEndian = false;
    qint64 firstIfd = 0;
    qint64 nextIfd = 0;
    QVector<qint64> seen;
    QVector<qint64> gpsIfds;
    QVector<Span> xmp, iptc, photoshop;
    qint64 thumbnailAt = -1;
    qint64 thumbnailBytes = -1;
    QVector<Span> structure; // the header and the IFDs walked, which blanking must not touch
};

bool Walker::readHeader()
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

// The entries of the IFD at `offset` that lie in the structure (all of them, or as many as
// fit when its count runs past the end); sets nextIfd when the link after them is there.
QVector<Entry> Walker::entries(qint64 offset)
{
    nextIfd = 0;
    const std::optional<QByteArray> count = read(offset, 2);
    if (!count)
        return {};
    const qint64 declared = u16(*count, 0);
    const qint64 room = qMax<qint64>(0, (length - offset - 2) / kEntryBytes);
    const qint64 fit = qMin(declared, room);
    const std::optional<QByteArray> table = read(offset + 2, fit * kEntryBytes);
    if (!table)
        return {};
    qint64 end = offset + 2 + fit * kEntryBytes;
    if (fit == declared) {
        if (const std::optional<QByteArray> link = read(end, 4)) {
            nextIfd = u32(*link, 0);
            end += 4;
        }
    }
    structure.append({offset, end});
    QVector<Entry> out;
    for (int i = 0; i < int(fit); ++i) {
        const int at = i * int(kEntryBytes);
        Entry e {u16(*table, at), u16(*table, at + 2), u32(*table, at + 4), {}};
        const qint64 bytes = typeBytes(e.type) * e.count;
        const qint64 start = bytes <= 4 ? offset + 2 + at + 8 : u32(*table, at + 8);
        e.value = {start, start + bytes};
        out.append(e);
    }
    return out;
}

void Walker::walk()
{
    QVector<qint64> ifds;
    qint64 next = firstIfd;
    // IFD0, IFD1 and on along the chain; the sub-IFDs they name join the queue.
    for (int visited = 0; next != 0 || !ifds.isEmpty(); ++visited) {
        const bool chain = next != 0;
        const qint64 at = chain ? next : ifds.takeFirst();
        if (visited >= kMaxIfds) {
            findings.uncertain(QStringLiteral("too many IFDs"));
            break;
        }
        next = 0;
        if (seen.contains(at))
            continue; // seen twice would loop
        seen.append(at);
        for (const Entry &e : entries(at))
            take(e, ifds);
        if (chain)
            next = nextIfd;
    }
    std::sort(gpsIfds.begin(), gpsIfds.end());
    gpsIfds.erase(std::unique(gpsIfds.begin(), gpsIfds.end()), gpsIfds.end());
    for (const qint64 gps : qAsConst(gpsIfds))
        blankGpsIfd(gps);
    walkBlocks();
}

// The IFD offsets an entry holds, or nothing when it is not a pointer that can be followed.
QVector<qint64> Walker::pointers(const Entry &e)
{
    if ((e.type != 4 && e.type != 13 && e.type != 3) || e.count < 1 || e.count > kMaxIfds)
        return {};
    const std::optional<QByteArray> values = read(e.value.start, e.value.end - e.value.start);
    QVector<qint64> out;
    for (int i = 0; values && i < int(e.count); ++i)
        out.append(e.type == 3 ? u16(*values, 2 * i) : u32(*values, 4 * i));
    return out;
}

void Walker::take(const Entry &e, QVector<qint64> &ifds)
{
    switch (e.tag) {
    case kGpsIfdTag: {
        const QVector<qint64> gps = pointers(e);
        if (gps.isEmpty())
            findings.found = findings.unremovable = true; // a pointer we cannot follow
        gpsIfds += gps;
        break;
    }
    case kExifIfdTag:
    case kSubIfdsTag:
        ifds += pointers(e);
        break;
    case kXmpTag:
        xmp.append(e.value);
        break;
    case kIptcTag:
        iptc.append(e.value);
        break;
    case kPhotoshopTag:
        photoshop.append(e.value);
        break;
    case kThumbnailTag:
        if (const QVector<qint64> at = pointers(e); !at.isEmpty())
            thumbnailAt = at.first();
        break;
    case kThumbnailLengthTag:
        if (const QVector<qint64> bytes = pointers(e); !bytes.isEmpty())
            thumbnailBytes = bytes.first();
        break;
    }
}

void Walker::blankGpsIfd(qint64 offset)
{
    const std::optional<QByteArray> count = read(offset, 2);
    if (!count) {
        // The pointer leads out of the block: there is nothing we could blank.
        findings.found = findings.unremovable = true;
        return;
    }
    const qint64 declared = u16(*count, 0);
    if (declared == 0)
        return; // an empty GPS IFD holds no location
    findings.found = true;
    const qint64 ifdEnd = qMin(length, offset + 2 + declared * kEntryBytes + 4);
    // Blanking a GPS IFD that is also another IFD, or the header, would take other tags.
    if (touchesStructure({offset, ifdEnd})) {
        findings.unremovable = true;
        return;
    }
    const QVector<Entry> table = entries(offset);
    structure.removeLast(); // the GPS IFD itself is what goes
    QVector<Span> values;
    for (const Entry &e : table) {
        if (e.value.end - e.value.start <= 4)
            continue;
        if (e.value.start >= length)
            continue; // not in the block: nothing there to blank
        const Span value {e.value.start, qMin(length, e.value.end)};
        if (value.end - value.start > kMaxValueBytes || touchesStructure(value)) {
            findings.unremovable = true; // no GPS field is this large, or shares bytes
            return;
        }
        values.append(value);
    }
    findings.blank(base + offset, ifdEnd - offset, '\0');
    for (const Span &v : qAsConst(values))
        findings.blank(base + v.start, v.end - v.start, '\0');
    findings.removed.append(QStringLiteral("EXIF GPS (%1)").arg(declared));
}

// The MP Entry of the MP Index IFD: size and offset of every image, the first being this one.
QVector<ExifLocation::Image> Walker::mpfEntries()
{
    QVector<ExifLocation::Image> images;
    for (const Entry &e : entries(firstIfd)) {
        if (e.tag != kMpEntryTag)
            continue;
        const std::optional<QByteArray> table = read(e.value.start, e.value.end - e.value.start);
        if (!table || e.count % kMpEntryBytes != 0) {
            findings.uncertain(QStringLiteral("MPF images not listed"));
            continue;
        }
        for (int at = 0; at < table->size(); at += int(kMpEntryBytes)) {
            const qint64 offset = u32(*table, at + 8);
            if (offset != 0)
                images.append({offset, u32(*table, at + 4)});
        }
    }
    return images;
}

// The blocks the IFDs hold: XMP, IPTC, Photoshop's resources and the thumbnail.
void Walker::walkBlocks()
{
    for (const Span &s : qAsConst(xmp)) {
        const std::optional<QByteArray> text = read(s.start, s.end - s.start);
        if (!text) {
            findings.uncertain(QStringLiteral("TIFF XMP out of the file"));
            continue;
        }
        const XmpLocation::Ranges ranges = XmpLocation::locationRanges(*text);
        for (const XmpLocation::Range &r : ranges.ranges) {
            if (touchesStructure({s.start + r.start, s.start + r.start + r.length}))
                findings.found = findings.unremovable = true;
        }
        findings.blankXmp(ranges, base + s.start);
    }
    for (const Span &s : qAsConst(iptc))
        IptcLocation::scanDatasets(findings, base + s.start, s.end - s.start);
    for (const Span &s : qAsConst(photoshop))
        IptcLocation::scanResources(findings, base + s.start, s.end - s.start, depth);
    if (thumbnailAt > 0 && thumbnailBytes > 0 && thumbnailAt < length) {
        if (depth + 1 >= LocationScrubber::kMaxDepth)
            findings.uncertain(QStringLiteral("containers nested too deep"));
        else
            JpegLocation::scan(findings, base + thumbnailAt,
                qMin(thumbnailBytes, length - thumbnailAt), depth + 1);
    }
}

} // namespace

namespace ExifLocation {

void scan(LocationFindings &findings, qint64 base, qint64 length, int depth)
{
    Walker walker(findings, base, length, depth);
    if (walker.readHeader())
        walker.walk();
    else if (const auto magic = findings.reader.read(base, qMin<qint64>(4, length));
             magic && (*magic == QByteArray("II+\0", 4) || *magic == QByteArray("MM\0+", 4)))
        findings.uncertain(QStringLiteral("BigTIFF"));
}

QVector<Image> mpfImages(LocationFindings &findings, qint64 base, qint64 length)
{
    Walker walker(findings, base, length, 0);
    return walker.readHeader() ? walker.mpfEntries() : QVector<Image>();
}

} // namespace ExifLocation
