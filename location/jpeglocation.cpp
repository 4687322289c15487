/*
 * Walks a JPEG's segments from its start marker up to the scan and sends the metadata ones to the
 * EXIF, XMP and Photoshop code, which record their patches in the shared findings. Parts of
 * extended XMP and the images an MPF block lists are only collected on the way. They are handled
 * once the segments are done, as a packet can be searched only when its parts are together. Each
 * listed image is then scanned as a JPEG of its own, one level deeper.
 */
#include "jpeglocation.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "iptclocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <QMap>

#include <optional>

namespace {

const QByteArray kExifHeader("Exif\0", 5); // the sixth byte is a pad, zero or not
const QByteArray kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
const QByteArray kMpf("MPF\0", 4);
const QByteArray kPhotoshop("Photoshop 3.0\0", 14);
// After its signature: a GUID of 32 bytes, the full length and this part's offset.
constexpr int kExtendedXmpHeader = 35 + 32 + 4 + 4;
// One extended XMP packet put together; larger is an attack, not a photo.
constexpr qint64 kMaxExtendedXmp = 16 * 1024 * 1024;

quint32 be32(const QByteArray &b, int at)
{
    const auto p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// A packet position inside this part maps to the file as fileAt + (position - offset);
// blankExtended relies on that.
struct Part
{
    qint64 offset = 0; // in the whole packet
    qint64 fileAt = 0;
    QByteArray data;
};

struct Extended
{
    // 0 until a first part has been accepted; later parts must state the same length.
    qint64 length = 0;
    QVector<Part> parts;
};

class Walker
{
public:
    Walker(LocationFindings &findings, qint64 start, qint64 length, int depth)
        : findings(findings), start(start), end(start + length), depth(depth)
    { }
    void walk();

private:
    bool segments();
    void segment(uchar kind, qint64 at, qint64 length);
    void app1(qint64 at, qint64 length);
    void extendedPart(qint64 at, qint64 length);
    void blankExtended(const Extended &packet);
    void mpfImages(qint64 at, qint64 length);

    LocationFindings &findings;
    const qint64 start;
    const qint64 end;
    const int depth;
    QMap<QByteArray, Extended> extended; // by GUID
    QVector<ExifLocation::Image> further; // offsets from mpfBase
    qint64 mpfBase = 0;
};

void Walker::walk()
{
    const std::optional<QByteArray> soi = findings.reader.header(start, 2);
    if (!soi || *soi != "\xff\xd8") {
        findings.uncertain(QStringLiteral("not a JPEG where one should be"));
        return;
    }
    // A file that only starts like a JPEG has no segments any reader would follow.
    const std::optional<QByteArray> first = findings.reader.header(start + 2, 1);
    // Only the outermost file gets this quiet exit. An embedded JPEG in the same state goes on to
    // segments(), which fails, and is reported as uncertain.
    if (depth == 0 && (!first || uchar(first->at(0)) != 0xff))
        return;
    // A failed walk does not end the work: the parts and images collected before the break are
    // still handled.
    if (!segments())
        findings.uncertain(QStringLiteral("JPEG segments cut short"));
    for (const Extended &packet : qAsConst(extended))
        blankExtended(packet);
    for (const ExifLocation::Image &image : qAsConst(further)) {
        const qint64 at = mpfBase + image.offset;
        if (at >= findings.reader.size())
            continue; // nothing there
        // Two bytes are the least that can hold the start marker. The depth test bounds the
        // recursion when images list one another.
        if (depth + 1 >= LocationScrubber::kMaxDepth || image.size < 2
            || image.size > findings.reader.size() - at) {
            findings.uncertain(QStringLiteral("an MPF image not where it is listed"));
            continue;
        }
        JpegLocation::scan(findings, at, image.size, depth + 1);
    }
}

// Every segment up to the scan; false when the markers do not lead there.
bool Walker::segments()
{
    qint64 at = start + 2;
    while (true) {
        const std::optional<QByteArray> marker = findings.reader.header(at, 2);
        if (!marker || uchar(marker->at(0)) != 0xff)
            return false;
        const uchar kind = uchar(marker->at(1));
        if (kind == 0xff) { // fill byte
            // Advancing by one byte lets the second 0xff be read again as the start of a marker:
            // ff ff e1 is next seen as ff e1.
            ++at;
            continue;
        }
        if (kind == 0xda || kind == 0xd9) // start of scan, end of image: no metadata follows
            return true;
        if (kind == 0x01 || (kind >= 0xd0 && kind <= 0xd7)) { // markers without a length
            at += 2;
            continue;
        }
        if (kind == 0xd8)
            return false;
        const std::optional<QByteArray> size = findings.reader.header(at + 2, 2);
        if (!size)
            return false;
        // The stored length includes its own two bytes: 00 10 leaves 14 bytes of payload. A stored
        // 0 or 1 turns negative and is refused below.
        const qint64 length = (uchar(size->at(0)) << 8 | uchar(size->at(1))) - 2;
        // Measured against this JPEG's end, not the file's, so an embedded image cannot lead the
        // walk into the bytes after it.
        if (length < 0 || at + 4 + length > end)
            return false;
        segment(kind, at + 4, length);
        at += 4 + length;
    }
}

void Walker::segment(uchar kind, qint64 at, qint64 length)
{
    if (kind == 0xe1) {
        app1(at, length);
    } else if (kind == 0xe2 || kind == 0xed) {
        // 14 bytes hold the longer of the two signatures, the Photoshop one; a shorter segment is
        // read only to its own end.
        const std::optional<QByteArray> head = findings.reader.read(at, qMin<qint64>(14, length));
        if (!head)
            findings.uncertain(QStringLiteral("a JPEG segment unreadable"));
        else if (kind == 0xe2 && head->startsWith(kMpf))
            mpfImages(at + kMpf.size(), length - kMpf.size());
        else if (kind == 0xed && head->startsWith(kPhotoshop))
            IptcLocation::scanResources(
                findings, at + kPhotoshop.size(), length - kPhotoshop.size(), depth);
    }
}

void Walker::app1(qint64 at, qint64 length)
{
    // 35 bytes are the longest signature, so the extended XMP test can compare the whole head,
    // while the shorter signatures are matched as prefixes.
    const std::optional<QByteArray> head
        = findings.reader.read(at, qMin<qint64>(length, kExtendedXmp.size()));
    if (!head) {
        findings.uncertain(QStringLiteral("a JPEG segment unreadable"));
    } else if (head->startsWith(kExifHeader) && length >= 6) {
        ExifLocation::scan(findings, at + 6, length - 6, depth);
    } else if (head->startsWith(kXmp)) {
        const qint64 textAt = at + kXmp.size();
        if (const auto text = findings.reader.read(textAt, length - kXmp.size()))
            findings.blankXmp(XmpLocation::locationRanges(*text), textAt);
        else
            findings.uncertain(QStringLiteral("XMP unreadable"));
    } else if (*head == kExtendedXmp) {
        extendedPart(at, length);
    }
}

void Walker::extendedPart(qint64 at, qint64 length)
{
    const std::optional<QByteArray> part = findings.reader.read(at, length);
    if (!part || part->size() < kExtendedXmpHeader) {
        findings.uncertain(QStringLiteral("extended XMP unreadable"));
        return;
    }
    const QByteArray guid = part->mid(kExtendedXmp.size(), 32);
    Extended &packet = extended[guid];
    const qint64 full = be32(*part, kExtendedXmp.size() + 32);
    // Checked before the length is stored, because blankExtended allocates a buffer of that size.
    if ((packet.length != 0 && packet.length != full) || full > kMaxExtendedXmp) {
        findings.uncertain(QStringLiteral("extended XMP parts disagree"));
        return;
    }
    packet.length = full;
    // Parts are kept in file order, which need not be packet order; their offsets place them
    // later.
    packet.parts.append({be32(*part, kExtendedXmp.size() + 36), at + kExtendedXmpHeader,
        part->mid(kExtendedXmpHeader)});
}

// The packet put together from its parts, so a property cut across two is found; blanked in
// each part where its bytes are.
void Walker::blankExtended(const Extended &packet)
{
    // Bytes that no part supplies stay spaces.
    QByteArray whole(int(packet.length), ' ');
    QVector<bool> covered(int(packet.length), false);
    for (const Part &p : packet.parts) {
        if (p.offset < 0 || p.offset + p.data.size() > packet.length) {
            findings.uncertain(QStringLiteral("extended XMP part out of its packet"));
            return;
        }
        for (int i = 0; i < p.data.size(); ++i) {
            // Two parts claiming the same byte leave no single text to search, so the packet is
            // reported as uncertain and nothing in it is blanked.
            if (covered.at(int(p.offset) + i)) {
                findings.uncertain(QStringLiteral("extended XMP parts overlap"));
                return;
            }
            covered[int(p.offset) + i] = true;
        }
        whole.replace(int(p.offset), p.data.size(), p.data);
    }
    const XmpLocation::Ranges ranges = XmpLocation::locationRanges(whole);
    // A separate set of findings, because patches made here count from the start of the packet.
    // Added to the real findings as they are, they would hit unrelated bytes at the front of the
    // file.
    LocationFindings inWhole(findings.reader);
    inWhole.blankXmp(ranges, 0);
    findings.found = findings.found || inWhole.found;
    findings.removed += inWhole.removed;
    if (!inWhole.doubt.isEmpty())
        findings.uncertain(inWhole.doubt);
    // Each patch is cut along the part borders. With parts covering 0-120 and 120-200, a patch of
    // 50 bytes at 100 becomes 20 bytes at the end of the first part and 30 at the start of the
    // second.
    for (const BytePatch &b : qAsConst(inWhole.patches)) {
        for (const Part &p : packet.parts) {
            const qint64 from = qMax(b.offset, p.offset);
            const qint64 to = qMin(b.offset + b.bytes.size(), p.offset + p.data.size());
            if (from < to)
                findings.blank(p.fileAt + (from - p.offset), to - from, ' ');
        }
    }
}

void Walker::mpfImages(qint64 at, qint64 length)
{
    // Offsets count from the MPF block's TIFF header; only the first image's block counts.
    const QVector<ExifLocation::Image> images = ExifLocation::mpfImages(findings, at, length);
    // Lists inside embedded images are ignored, and the first list that is not empty wins. mpfBase
    // and `further` are set together, since the offsets mean nothing without their base.
    if (depth == 0 && further.isEmpty()) {
        mpfBase = at;
        further = images;
    }
}

} // namespace

namespace JpegLocation {

// The depth limit is not tested here: the MPF loop above and the EXIF thumbnail step test it
// before they call with depth + 1.
void scan(LocationFindings &findings, qint64 start, qint64 length, int depth)
{
    Walker(findings, start, length, depth).walk();
}

} // namespace JpegLocation
