// The location reader on hostile metadata: every case ends in a definite outcome, nothing is
// read past the file or beyond the budget, and what it patches carries no location any more.
#include "location/locationscrubber.h"
#include "support/watchedbuffer.h"

#include <QtEndian>
#include <QtTest>

#include <zlib.h>

// QTest::addColumn and QFETCH carry a Finding through QVariant, which needs this declaration at
// global scope and ahead of its first use.
Q_DECLARE_METATYPE(LocationScrubber::Finding)

namespace {

using Finding = LocationScrubber::Finding;

// Little-endian TIFF pieces, written by hand.
QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
// Twelve bytes: tag, type, count, and then either the value itself, if it fits in four bytes, or
// its offset in the TIFF structure. The Make value 0x00515251 is written as 51 52 51 00, the text
// "QRQ" with its NUL, which the tests look for as a kept value.
QByteArray entry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    return u16(tag) + u16(type) + u32(count) + u32(value);
}
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The byte order mark and version, then the offset of IFD0, which follows this 8-byte header
// directly.
const QByteArray kHeader = QByteArray("II*\0", 4) + u32(8);
constexpr quint16 kGpsTag = 0x8825;
constexpr quint16 kMake = 0x010f;

// IFD0 at 8 with Make and the GPS pointer, the GPS IFD at 38 with a latitude (RATIONAL x3,
// out of line at 56), then the camera's name.
QByteArray gpsTiff(quint16 gpsCount = 1, quint32 gpsOffset = 38, quint32 valueOffset = 56)
{
    // An IFD takes 2 bytes of count, 12 for each entry and 4 for the link to the next. IFD0 with
    // two entries is 30 bytes long and ends at 38; the GPS IFD with one entry is 18 and ends at
    // 56; the 24 bytes of rationals make 80 in all. The parameters change the numbers written, not
    // this layout, so a test can make them disagree.
    QByteArray t = kHeader;
    t += u16(2) + entry(kMake, 2, 4, 0x00515251) + entry(kGpsTag, 4, 1, gpsOffset) + u32(0);
    t += u16(gpsCount) + entry(0x0002, 5, 3, valueOffset) + u32(0); // 38..56
    t += u32(48) + u32(1) + u32(51) + u32(1) + u32(30) + u32(1); // 56..80
    return t;
}

QByteArray jpegSegment(uchar marker, const QByteArray &payload, int declared = -1)
{
    // The length counts its own two bytes but not the marker: a payload of 4 gives 6. `declared`
    // replaces it to make a segment lie about its size, and as the default is -1, even 0 can be
    // declared.
    const int length = declared >= 0 ? declared : payload.size() + 2;
    return QByteArray("\xff", 1) + char(marker) + char(length >> 8) + char(length & 0xff) + payload;
}
QByteArray jpeg(const QByteArray &segments, bool ends = true)
{
    return QByteArray("\xff\xd8", 2) + segments + (ends ? QByteArray("\xff\xd9", 2) : QByteArray());
}
QByteArray exifJpeg(const QByteArray &tiff)
{
    return jpeg(jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + tiff));
}
QByteArray xmpJpeg(const QByteArray &xmp, bool cut = false)
{
    // 28 characters and the NUL that ends the signature; the count is spelled out because the NUL
    // belongs to the payload.
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    // Cut: the segment claims more than the file holds.
    return jpeg(jpegSegment(0xe1, payload, cut ? payload.size() + 400 : -1), !cut);
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data, qint64 declared = -1)
{
    const QByteArray typed = type + data;
    // The CRC covers type and data but not the length, so a chunk with a false `declared` length
    // still has the right CRC for the bytes it holds.
    const quint32 crc = quint32(
        crc32(0L, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    return be32(quint32(declared >= 0 ? declared : data.size())) + typed + be32(crc);
}
QByteArray png(const QByteArray &chunks)
{
    // The 13 bytes of IHDR are filler: these files need the order of their chunks, not a picture
    // that can be decoded.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(13, '\1')) + chunks
        + pngChunk("IEND", QByteArray());
}

QByteArray webp(const QByteArray &chunks, quint32 riffSize = 0)
{
    // The RIFF size covers "WEBP" and the chunks, hence the 4. A `riffSize` of 0 means the true
    // one.
    return "RIFF" + u32(riffSize ? riffSize : quint32(chunks.size() + 4)) + "WEBP" + chunks;
}

// One GPS property as an attribute, one as an element, and a title that has to outlive the removal
// of both.
const QByteArray kXmpGps = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
                           "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,51.5N'>"
                           "<exif:GPSLongitude>2,17.6E</exif:GPSLongitude><dc:title>kept</dc:title>"
                           "</rdf:Description></rdf:RDF></x:xmpmeta>";

// The buffer lives until the next call, which deletes it. A pointer taken through `watched` must
// therefore be used up before scanned() runs again.
LocationScrubber::Result scanned(const QByteArray &bytes, WatchedBuffer **watched = nullptr)
{
    static WatchedBuffer *last = nullptr;
    delete last;
    last = new WatchedBuffer(bytes);
    if (watched)
        *watched = last;
    return LocationScrubber::scan(*last);
}

QByteArray patched(const QByteArray &bytes, const QVector<BytePatch> &patches)
{
    QByteArray out = bytes;
    LocationScrubber::apply(patches, 0, out.data(), out.size());
    return out;
}

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The coordinates as a GPS IFD holds them out of line: 48/1, 51/1, 30/1.
const QByteArray kRationals = u32(48) + u32(1) + u32(51) + u32(1) + u32(30) + u32(1);

// A GPS IFD placed at `offset` of its TIFF structure, its latitude right after it.
QByteArray gpsIfdAt(quint32 offset)
{
    // One entry makes the IFD 18 bytes long, so the rationals start 18 past it: for an IFD at 44
    // they lie at 62.
    return u16(1) + entry(0x0002, 5, 3, offset + 18) + u32(0) + kRationals;
}

// The GPS IFD reached from the Exif sub-IFD, not from IFD0.
QByteArray exifSubIfdTiff()
{
    // IFD0 runs from 8 to 26, the Exif sub-IFD from 26 to 44 and the GPS IFD starts there; the
    // offsets in the two pointers depend on each IFD having exactly one entry.
    return kHeader + u16(1) + entry(0x8769, 4, 1, 26) + u32(0) + u16(1) + entry(kGpsTag, 4, 1, 44)
        + u32(0) + gpsIfdAt(44);
}

// The GPS IFD reached from IFD1.
QByteArray ifd1Tiff()
{
    // The 26 stands in the link after IFD0's entry, which is what makes the next IFD IFD1 and not
    // a sub-IFD.
    return kHeader + u16(1) + entry(kMake, 2, 4, 0x00515251) + u32(26) + u16(1)
        + entry(kGpsTag, 4, 1, 44) + u32(0) + gpsIfdAt(44);
}

// IFD1 names `thumbnail` as its JPEG.
QByteArray thumbnailTiff(const QByteArray &thumbnail)
{
    // IFD1 starts at 26 and has two entries, so it ends at 26 + 30 = 56, where the thumbnail
    // begins. Tag 0x0201 holds that offset and 0x0202 the length.
    return kHeader + u16(1) + entry(kMake, 2, 4, 0x00515251) + u32(26) + u16(2)
        + entry(0x0201, 4, 1, 56) + entry(0x0202, 4, 1, quint32(thumbnail.size())) + u32(0)
        + thumbnail;
}

// A JPEG whose MPF block lists `second` as its further image, appended after it.
QByteArray mpfJpeg(const QByteArray &second, qint64 listedSize = -1)
{
    // Offsets in the MPF block count from its own TIFF header, 10 bytes into the file, not from
    // the start of the file.
    const int tiffAt = 2 + 4 + 4; // SOI, APP2 marker and length, "MPF\0"
    QByteArray tiff = kHeader + u16(1) + entry(0xb002, 7, 32, 26) + u32(0);
    // To be worked out before the two 16-byte image records are added to `tiff`. It is 4 + 26 + 32
    // = 62 here, so the first image has 2 + 4 + 62 + 2 = 70 bytes, and the second is listed at 70
    // - 10 = 60.
    const int mpfBytes = 4 + tiff.size() + 32;
    const int firstBytes = 2 + 4 + mpfBytes + 2;
    tiff += u32(0x030000) + u32(quint32(firstBytes)) + u32(0) + u32(0);
    // The record of the second image: size, then offset. `listedSize` lets it claim more than is
    // there.
    tiff += u32(0) + u32(quint32(listedSize >= 0 ? listedSize : second.size()))
        + u32(quint32(firstBytes - tiffAt)) + u32(0);
    return jpeg(jpegSegment(0xe2, QByteArray("MPF\0", 4) + tiff)) + second;
}

// Extended XMP in two APP1 parts, cut at `cut` of the packet.
QByteArray extendedXmpJpeg(const QByteArray &packet, int cut, int secondAt = -1)
{
    const QByteArray signature("http://ns.adobe.com/xmp/extension/\0", 35);
    const QByteArray guid(32, 'A');
    // Both parts repeat the same identifier and the length of the whole packet; only the offset
    // after them tells the parts apart.
    const QByteArray head = signature + guid + be32(quint32(packet.size()));
    // `secondAt` moves the offset that the second part claims, not its bytes. With a cut at 100
    // and `secondAt` 90, the parts both claim bytes 90 to 99 of the packet.
    return jpeg(jpegSegment(0xe1, head + be32(0) + packet.left(cut))
        + jpegSegment(
            0xe1, head + be32(quint32(secondAt >= 0 ? secondAt : cut)) + packet.mid(cut)));
}

QByteArray iptcDataset(uchar dataset, const QByteArray &value)
{
    // The size is big-endian, unlike the TIFF pieces above: "Paris" becomes 1c 02 5a 00 05 and
    // then its five letters.
    return QByteArray("\x1c\x02", 2) + char(dataset) + be16(quint16(value.size())) + value;
}
// City, caption, country name.
const QByteArray kIptc
    = iptcDataset(90, "Paris") + iptcDataset(120, "kept caption") + iptcDataset(101, "France");

QByteArray photoshopJpeg(const QByteArray &iim)
{
    // The resource's data is padded to an even length, while the size in front of it gives the
    // unpadded one.
    const QByteArray resource = QByteArray("8BIM\x04\x04\0\0", 8) + be32(quint32(iim.size())) + iim
        + (iim.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    return jpeg(jpegSegment(0xed, QByteArray("Photoshop 3.0\0", 14) + resource));
}

// A GIF of one pixel with `xmp` in its XMP application extension.
QByteArray gif(const QByteArray &xmp, bool trailer = true)
{
    // The XMP lies in the extension as plain bytes, not in sub-blocks. A decoder that takes them
    // for sub-block lengths still finds the end: landing on magic[i], for i from 1 to 256, it
    // reads 256 - i and steps to i + 1 + 256 - i = 257, the terminator. From magic[0], which is 1,
    // it gets to magic[2] and from there to 257.
    QByteArray magic(258, '\0'); // 0x01, 0xff down to 0x00, the terminator
    magic[0] = '\x01';
    for (int i = 1; i <= 256; ++i)
        magic[i] = char(256 - i);
    return QByteArray("GIF89a\1\0\1\0\0\0\0", 13) + QByteArray("\x21\xff\x0bXMP DataXMP", 14) + xmp
        + magic + QByteArray("\x2c\0\0\0\0\1\0\1\0\0\x02\x02\x44\x01\0", 15)
        + (trailer ? QByteArray("\x3b") : QByteArray());
}

// A raw profile as ImageMagick writes one: a name, the length, the bytes in lines of hex.
QByteArray rawProfile(const QByteArray &name, const QByteArray &bytes)
{
    QByteArray hex = bytes.toHex();
    // 72 digits to a line. The step is 73 because the newline just inserted moves the rest along
    // by one.
    for (int at = 72; at < hex.size(); at += 73)
        hex.insert(at, '\n');
    // The length counts the bytes of the profile, not its hex digits or newlines.
    return "\n" + name + "\n" + QByteArray::number(bytes.size()).rightJustified(8) + "\n" + hex
        + "\n";
}

QByteArray zlib(const QByteArray &bytes)
{
    return qCompress(bytes).mid(4); // without Qt's length prefix
}

// A WebP with `frames` ANMF chunks before `tail`.
QByteArray animatedWebp(int frames, const QByteArray &tail)
{
    QByteArray chunks = "VP8X" + u32(10) + QByteArray("\x0a\0\0\0\0\0\0\0\0\0", 10);
    // A payload of 300 is even, so no padding byte is needed between the frames.
    for (int i = 0; i < frames; ++i)
        chunks += "ANMF" + u32(300) + QByteArray(300, char(i));
    return webp(chunks + tail);
}

// Whether every chunk of a PNG carries the CRC of its type and data.
bool pngCrcsHold(const QByteArray &file)
{
    // Starts behind the 8-byte signature. A chunk has at least 12 bytes: length, type and CRC,
    // with no data.
    for (int at = 8; at + 12 <= file.size();) {
        const int length = int(qFromBigEndian<quint32>(file.constData() + at));
        const QByteArray typed = file.mid(at + 4, length + 4);
        const quint32 crc = quint32(
            crc32(0L, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
        if (file.mid(at + 8 + length, 4) != be32(crc))
            return false;
        at += 12 + length;
    }
    return true;
}
} // namespace

// Qt Test runs each slot once for every row of the _data slot that shares its name.
class TestLocationScrubber : public QObject
{
    Q_OBJECT

private slots:
    void hostileMetadata_data();
    void hostileMetadata();
    void pngChunkKeepsAValidCrc();
    void patchesApplyPiecewise();
    void structures_data();
    void structures();
    void boundsSpentCannotRemove_data();
    void boundsSpentCannotRemove();
};

void TestLocationScrubber::hostileMetadata_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Finding>("finding");

    // Without a recognised start of an image the answer is None, not Uncertain.
    QTest::addRow("empty file") << QByteArray() << Finding::None;
    QTest::addRow("one byte") << QByteArray("\xff", 1) << Finding::None;
    QTest::addRow("jpeg, start of image only") << QByteArray("\xff\xd8", 2) << Finding::None;
    QTest::addRow("jpeg signature, then no segment")
        << QByteArray("\xff\xd8 no picture") << Finding::None;
    // The GPS data in this one is well-formed, but without IHDR in first place the file is not
    // taken for a PNG.
    QTest::addRow("png signature, then no IHDR")
        << (QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("eXIf", gpsTiff())) << Finding::None;
    QTest::addRow("jpeg, GPS IFD") << exifJpeg(gpsTiff()) << Finding::Removable;
    // The same layout with one entry per IFD, 8 + 18 + 18 = 44 bytes. The value fits in its entry,
    // so this GPS IFD has nothing out of line.
    QTest::addRow("jpeg, big-endian GPS IFD") << exifJpeg(
        QByteArray("MM\0*\0\0\0\x08\0\x01\x88\x25\0\x04\0\0\0\x01\0\0\0\x1a\0\0\0\0"
                   "\0\x01\0\x01\0\x02\0\0\0\x02NS\0\0\0\0\0\0",
            44)) << Finding::Removable;
    QTest::addRow("first IFD past the end")
        << exifJpeg(QByteArray("II*\0", 4) + u32(0xffffff00)) << Finding::None;
    // The link back to 8 must not keep the walk going, and the GPS IFD at 26 must still be found.
    QTest::addRow("IFD0 links to itself") << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 26)
        + u32(8) + u16(1) + entry(0x0001, 2, 2, 0x4e) + u32(0))
                                          << Finding::Removable;
    // The pointer names offset 8, IFD0 itself: clearing the GPS IFD would clear the IFD that
    // points to it.
    QTest::addRow("GPS IFD is the IFD that points to it")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 8) + u32(0)) << Finding::NotRemovable;
    // The count far exceeds the file, yet the one entry that is there can be cleared.
    QTest::addRow("GPS IFD counts 65535 entries") << exifJpeg(gpsTiff(65535)) << Finding::Removable;
    // At 12 bytes an entry, IFD0 claims everything from offset 10 on, the GPS IFD at 26 included.
    QTest::addRow("IFD0 counts 65535 entries") << exifJpeg(kHeader + u16(65535)
        + entry(kGpsTag, 4, 1, 26) + u32(0) + u16(1) + entry(0x0001, 2, 2, 0x4e)
        + u32(0)) << Finding::NotRemovable; // the GPS IFD lies in what IFD0 claims
    QTest::addRow("GPS pointer past the end")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 0x7ffffff0) + u32(0))
        << Finding::NotRemovable;
    // Type 2 is text, not an offset. The tag shows that there is a location, but not where it
    // lies.
    QTest::addRow("GPS pointer of a type not followed")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 2, 4, 26) + u32(0)) << Finding::NotRemovable;
    // Nothing can be cleared at that offset, but the entry itself can be, and that is enough for
    // Removable.
    QTest::addRow("GPS value past the end")
        << exifJpeg(gpsTiff(1, 38, 0xfffffff0)) << Finding::Removable;
    // The 24 bytes of latitude would run from 10 to 34, exactly over IFD0's two entries, so
    // clearing them would destroy the Make entry and the GPS pointer.
    QTest::addRow("GPS value inside IFD0") << exifJpeg(gpsTiff(1, 38, 10)) << Finding::NotRemovable;
    // A pointer to an IFD with no entries gives no location away.
    QTest::addRow("empty GPS IFD") << exifJpeg(gpsTiff(0)) << Finding::None;
    // 66 bytes of payload behind a length of 0xfff0, and no end of image.
    QTest::addRow("truncated APP1")
        << jpeg(jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + gpsTiff().left(60), 0xfff0), false)
        << Finding::Uncertain;
    QTest::addRow("APP1 shorter than its header")
        << jpeg(jpegSegment(0xe1, QByteArray("Exi", 3))) << Finding::None;
    // A length has to count at least its own two bytes. With less than that, there is no telling
    // where the next segment starts.
    QTest::addRow("segment length below 2")
        << jpeg(jpegSegment(0xe1, QByteArray(), 1)) << Finding::Uncertain;
    QTest::addRow("XMP with GPS") << xmpJpeg(kXmpGps) << Finding::Removable;
    // Here the segment is complete and only the XML breaks off, so all of the value that exists
    // can be cleared. In the row below where the segment runs past the end, 400 claimed bytes are
    // absent and the outcome is Uncertain.
    QTest::addRow("XMP cut in a GPS element")
        << xmpJpeg(kXmpGps.left(kXmpGps.indexOf("2,17"))) << Finding::Removable;
    QTest::addRow("XMP cut in a GPS attribute")
        << xmpJpeg(kXmpGps.left(kXmpGps.indexOf("51.5"))) << Finding::Removable;
    QTest::addRow("XMP segment runs past the end") << xmpJpeg(kXmpGps, true) << Finding::Uncertain;
    // The words stand in the text of a title and name no property.
    QTest::addRow("XMP without GPS")
        << xmpJpeg("<x:xmpmeta><dc:title>GPS exif:GPS</dc:title></x:xmpmeta>") << Finding::None;
    // No space parts the first two attributes, and the last property stands outside any tag.
    QTest::addRow("XMP GPS properties glued together")
        << xmpJpeg("<a exif:GPSA='1'exif:GPSB='2'/><exif:GPSC>3</exif:GPSC>exif:GPSD='4'")
        << Finding::Removable;
    QTest::addRow("png, eXIf") << png(pngChunk("eXIf", gpsTiff())) << Finding::Removable;
    QTest::addRow("png, chunk length past the end")
        << png(pngChunk("eXIf", gpsTiff(), 0x7ffffff0)) << Finding::Uncertain;
    // The signature and IHDR take 33 bytes, so the eXIf data starts at 41 and would end at 121;
    // the cut at 90 falls inside it.
    QTest::addRow("png, eXIf cut short")
        << png(pngChunk("eXIf", gpsTiff())).left(90) << Finding::Uncertain;
    QTest::addRow("png, XMP iTXt")
        << png(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmpGps))
        << Finding::Removable;
    QTest::addRow("png, compressed XMP that does not inflate")
        << png(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\1\0\0\0garbage", 29)))
        << Finding::Uncertain;
    // mid(4) drops Qt's length prefix and chopped(12) the end of the stream, so inflating starts
    // well and then runs out of input.
    QTest::addRow("png, compressed XMP cut short") << png(pngChunk("iTXt",
        QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22) + qCompress(kXmpGps).chopped(12).mid(4)))
                                                   << Finding::Uncertain;
    QTest::addRow("webp, EXIF") << webp("EXIF" + u32(80) + gpsTiff()) << Finding::Removable;
    QTest::addRow("webp, chunk size past the end")
        << webp("EXIF" + u32(0xfffffff0) + gpsTiff()) << Finding::Uncertain;
    QTest::addRow("webp, RIFF size past the end")
        << webp("XMP " + u32(quint32(kXmpGps.size())) + kXmpGps, 0xfffffff0) << Finding::Uncertain;
    QTest::addRow("tiff, GPS IFD") << gpsTiff() << Finding::Removable;
    // The same loop as above without a GPS tag: reaching an IFD twice is no reason for doubt by
    // itself.
    QTest::addRow("tiff, IFD chain loops")
        << (kHeader + u16(1) + entry(0x0100, 3, 1, 1) + u32(8)) << Finding::None;
    // Its offsets are 8 bytes wide, and the expected answer is Uncertain, not None.
    QTest::addRow("BigTIFF") << (QByteArray("II+\0", 4) + QByteArray(16, '\0'))
                             << Finding::Uncertain;
    // The eXIf chunk is whole and could be patched, but a file without its end leaves open what
    // else belongs to it.
    QTest::addRow("png, no IEND") << (QByteArray("\x89PNG\r\n\x1a\n", 8)
        + pngChunk("IHDR", QByteArray(13, '\1')) + pngChunk("eXIf", gpsTiff()))
                                  << Finding::Uncertain;
    QTest::addRow("png, zTXt XMP that does not inflate")
        << png(pngChunk("zTXt", QByteArray("XML:com.adobe.xmp\0\0garbage", 26)))
        << Finding::Uncertain;
    QByteArray badDigit = rawProfile("exif", QByteArray("Exif\0\0", 6) + gpsTiff());
    // The last byte is a newline, so the fifth from the end is a hex digit, and "g" is not one.
    badDigit[badDigit.size() - 5] = 'g';
    QTest::addRow("png, raw profile with a broken digit")
        << png(pngChunk("tEXt", QByteArray("Raw profile type exif\0", 22) + badDigit))
        << Finding::Uncertain;
    // The RIFF size is true for the 80 bytes present; the chunk claims 90, ten more than the RIFF
    // holds.
    QTest::addRow("webp, chunk past the RIFF end")
        << webp("EXIF" + u32(90) + gpsTiff()) << Finding::Uncertain;
    QTest::addRow("gif, no trailer") << gif(kXmpGps, false) << Finding::Uncertain;
    QTest::addRow("gif, XMP holding a NUL")
        << gif(kXmpGps + QByteArray("\0x", 2)) << Finding::Uncertain;
    QTest::addRow("jpeg, no marker where one is due")
        << jpeg(jpegSegment(0xe0, "JFIF") + QByteArray("\x12\x34", 2)) << Finding::Uncertain;
    QTest::addRow("XMP, unquoted GPS attribute")
        << xmpJpeg("<rdf:Description exif:GPSLatitude=48,51.5N/>") << Finding::Uncertain;
    // A document type can define entities, so text may stand for something other than what the
    // bytes spell.
    QTest::addRow("XMP, a document type")
        << xmpJpeg("<!DOCTYPE x [<!ENTITY g 'GPS'>]><a exif:GPSLatitude='1'/>")
        << Finding::Uncertain;
    QTest::addRow("extended XMP, parts overlap")
        << extendedXmpJpeg(kXmpGps, 100, 90) << Finding::Uncertain;
    QTest::addRow("MPF image longer than the file")
        << mpfJpeg(exifJpeg(gpsTiff()), 100000) << Finding::Uncertain;
}

void TestLocationScrubber::hostileMetadata()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Finding, finding);
    WatchedBuffer *file = nullptr;
    // The checks on `file` have to come before the second scanned() below, which deletes this
    // buffer.
    const LocationScrubber::Result result = scanned(bytes, &file);
    QCOMPARE(result.finding, finding);
    QVERIFY2(file->furthest <= bytes.size(), "read past the end of the file");
    QVERIFY(file->total <= LocationScrubber::kMaxMetadataBytes);
    // The scan leaves the device at the start, where whoever reads the file next expects to begin.
    QCOMPARE(file->pos(), qint64(0));

    // Patches come with Removable alone; for any other outcome a half-finished list would suggest
    // that the file can be cleaned.
    if (finding != Finding::Removable) {
        QVERIFY(result.patches.isEmpty());
        return;
    }
    QVERIFY(!result.patches.isEmpty());
    QVERIFY(!result.removed.isEmpty());
    for (const BytePatch &p : result.patches)
        QVERIFY(p.offset >= 0 && p.offset + p.bytes.size() <= bytes.size());
    // What is sent has the file's size and no location left in it.
    const QByteArray sent = patched(bytes, result.patches);
    // Patches overwrite bytes in place, so lengths and offsets elsewhere in the file stay true.
    QCOMPARE(sent.size(), bytes.size());
    // A second scan is the real proof: it has to find nothing in what the first one made.
    QCOMPARE(scanned(sent).finding, Finding::None);
}

void TestLocationScrubber::structures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("gone"); // in what is sent, hex lines joined
    QTest::addColumn<QByteArrayList>("kept");

    const QByteArrayList xmpGone {"48,51.5N", "2,17.6E"};
    const QByteArrayList xmpKept {"<dc:title>kept</dc:title>"};
    const QByteArray exif("Exif\0\0", 6);
    // 300 chunks of 8204 bytes, about 2.4 MB of picture that the walk has to step over to reach
    // the eXIf chunk behind it.
    QByteArray idat;
    for (int i = 0; i < 300; ++i)
        idat += pngChunk("IDAT", QByteArray(8192, char(i)));
    QTest::addRow("png, eXIf after 300 IDAT chunks")
        << png(idat + pngChunk("eXIf", gpsTiff())) << QByteArrayList {kRationals}
        << QByteArrayList {"QRQ"};
    QTest::addRow("png, XMP in tEXt")
        << png(pngChunk("tEXt", QByteArray("XML:com.adobe.xmp\0", 18) + kXmpGps)) << xmpGone
        << xmpKept;
    // A deflated text can't be edited in place, so the whole chunk is given up and its type
    // becomes blNk. The row looks for the types because the coordinates are not readable in the
    // file.
    QTest::addRow("png, XMP in zTXt, replaced")
        << png(pngChunk("zTXt", QByteArray("XML:com.adobe.xmp\0\0", 19) + zlib(kXmpGps)))
        << QByteArrayList {"zTXt"} << QByteArrayList {"blNk"};
    QTest::addRow("png, compressed XMP in iTXt, replaced")
        << png(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22) + zlib(kXmpGps)))
        << QByteArrayList {"iTXt"} << QByteArrayList {"blNk"};
    // The profile stays and is edited digit by digit, so both lists hold the hex form of what they
    // look for.
    QTest::addRow("png, raw profile exif in tEXt") << png(pngChunk(
        "tEXt", QByteArray("Raw profile type exif\0", 22) + rawProfile("exif", exif + gpsTiff())))
                                                   << QByteArrayList {kRationals.toHex()}
                                                   << QByteArrayList {QByteArray("QRQ").toHex()};
    QTest::addRow("png, raw profile APP1 in zTXt, replaced") << png(pngChunk("zTXt",
        QByteArray("Raw profile type APP1\0\0", 23) + zlib(rawProfile("APP1", exif + gpsTiff()))))
                                                             << QByteArrayList {"zTXt"}
                                                             << QByteArrayList {"blNk"};
    QTest::addRow("png, raw profile APP1 holding XMP")
        << png(pngChunk("tEXt",
               QByteArray("Raw profile type APP1\0", 22)
                   + rawProfile(
                       "APP1", QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + kXmpGps)))
        << QByteArrayList {QByteArray("48,51.5N").toHex()}
        << QByteArrayList {QByteArray("kept").toHex()};
    QTest::addRow("png, raw profile xmp in tEXt") << png(
        pngChunk("tEXt", QByteArray("Raw profile type xmp\0", 21) + rawProfile("xmp", kXmpGps)))
                                                  << QByteArrayList {QByteArray("48,51.5N").toHex()}
                                                  << QByteArrayList {QByteArray("kept").toHex()};
    // The keyword has to go along with the value. The literal is split after \0 because a 4 right
    // behind it would be read as part of the octal escape.
    QTest::addRow("png, ImageMagick's chunk for one tag")
        << png(pngChunk("tEXt",
                   QByteArray("exif:GPSLatitude\0"
                              "48/1, 51/1, 30/1",
                       33))
               + pngChunk("tEXt", QByteArray("exif:Make\0QRQ", 13)))
        << QByteArrayList {"exif:GPSLatitude", "48/1"} << QByteArrayList {"exif:Make"};
    // The chunk name ends in a NUL here instead of a space and has to be recognised all the same.
    QTest::addRow("webp, XMP\\0") << webp(QByteArray("XMP\0", 4) + u32(quint32(kXmpGps.size()))
        + kXmpGps + (kXmpGps.size() % 2 ? "\0" : ""))
                                  << xmpGone << xmpKept;
    QTest::addRow("webp, EXIF after 40 frames")
        << animatedWebp(40, "EXIF" + u32(80) + gpsTiff()) << QByteArrayList {kRationals}
        << QByteArrayList {"QRQ"};
    // Nothing is listed as kept, as this fixture has no Make entry.
    QTest::addRow("jpeg, GPS from the Exif sub-IFD")
        << exifJpeg(exifSubIfdTiff()) << QByteArrayList {kRationals} << QByteArrayList();
    QTest::addRow("jpeg, GPS from IFD1")
        << exifJpeg(ifd1Tiff()) << QByteArrayList {kRationals} << QByteArrayList {"QRQ"};
    // The thumbnail is a complete JPEG with Exif of its own, so the walk has to go down into it.
    QTest::addRow("jpeg, GPS in the thumbnail")
        << exifJpeg(thumbnailTiff(exifJpeg(gpsTiff()))) << QByteArrayList {kRationals}
        << QByteArrayList {"QRQ"};
    // The second image lies behind the end of the first, and only the offset in the MPF block
    // leads to it.
    QTest::addRow("jpeg, GPS in the MPF image")
        << mpfJpeg(exifJpeg(gpsTiff())) << QByteArrayList {kRationals} << QByteArrayList {"MPF"};
    // Both segments hold the coordinates, so stopping after the first would leave the second set
    // in place.
    QTest::addRow("jpeg, two Exif segments")
        << jpeg(jpegSegment(0xe1, exif + ifd1Tiff()) + jpegSegment(0xe1, exif + gpsTiff()))
        << QByteArrayList {kRationals} << QByteArrayList {"QRQ"};
    // The value is split between the segments, "48," in the first and "51.5N" in the second. The
    // two halves are looked for separately, because the whole value is not in the file in one
    // piece.
    QTest::addRow("jpeg, extended XMP cut in a property")
        << extendedXmpJpeg(kXmpGps, kXmpGps.indexOf("51.5")) << QByteArrayList {"48,", "51.5N"}
        << xmpKept;
    // The elements have no prefix, so only the namespace tells what they are. Flash shares that
    // namespace and stays.
    QTest::addRow("XMP, exif as the default namespace")
        << xmpJpeg("<rdf:Description xmlns='http://ns.adobe.com/exif/1.0/'>"
                   "<GPSLatitude>48,51.5N</GPSLatitude><Flash>kept</Flash></rdf:Description>")
        << QByteArrayList {"48,51.5N", "GPSLatitude"} << QByteArrayList {"<Flash>kept</Flash>"};
    QTest::addRow("XMP, exif under another prefix")
        << xmpJpeg("<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' "
                   "e:GPSLatitude='48,51.5N' e:Flash='kept'/>")
        << QByteArrayList {"48,51.5N"} << QByteArrayList {"e:Flash='kept'"};
    QTest::addRow("XMP, attributes after a tab and a newline") << xmpJpeg(
        "<rdf:Description\texif:GPSLatitude='48,51.5N'\nexif:GPSLongitude='2,17.6E'"
        "\r\nexif:Flash='kept'/>") << xmpGone << QByteArrayList {"exif:Flash='kept'"};
    // The altitude counts as location too, while the roll angle from the same namespace stays.
    QTest::addRow("XMP, DJI's fields")
        << xmpJpeg("<rdf:Description xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
                   "drone-dji:GpsLatitude='48.8584' drone-dji:GpsLongtitude='2.2945' "
                   "drone-dji:AbsoluteAltitude='+35.20' drone-dji:FlightRollDegree='kept'/>")
        << QByteArrayList {"48.8584", "2.2945", "+35.20"}
        << QByteArrayList {"FlightRollDegree='kept'"};
    // The namespace decides, not the name alone: City under `ps` goes, City under `my`, bound to
    // another namespace, stays. Credit shows that the namespace alone does not decide either.
    QTest::addRow("XMP, place names")
        << xmpJpeg("<rdf:Description xmlns:ps='http://ns.adobe.com/photoshop/1.0/' "
                   "xmlns:my='urn:example:' ps:City='Paris' ps:State='IDF' ps:Credit='kept' "
                   "my:City='also kept'><ps:Country>France</ps:Country>"
                   "<Iptc4xmpExt:LocationShown "
                   "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/'><rdf:Bag>"
                   "<rdf:li Iptc4xmpExt:City='Lyon'/></rdf:Bag></Iptc4xmpExt:LocationShown>"
                   "<Iptc4xmpCore:Location "
                   "xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'>Eiffel"
                   "</Iptc4xmpCore:Location></rdf:Description>")
        << QByteArrayList {"Paris", "IDF", "France", "Lyon", "Eiffel"}
        << QByteArrayList {"ps:Credit='kept'", "my:City='also kept'"};
    // Datasets 90 and 101 go, and the caption in 120, which lies between them, stays.
    QTest::addRow("IPTC in APP13") << photoshopJpeg(kIptc) << QByteArrayList {"Paris", "France"}
                                   << QByteArrayList {"kept caption"};
    QTest::addRow("IPTC in a TIFF tag")
        << (kHeader + u16(1) + entry(0x83bb, 7, quint32(kIptc.size()), 26) + u32(0) + kIptc)
        << QByteArrayList {"Paris", "France"} << QByteArrayList {"kept caption"};
    QTest::addRow("gif, XMP") << gif(kXmpGps) << xmpGone << xmpKept;
}

void TestLocationScrubber::structures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, gone);
    QFETCH(QByteArrayList, kept);
    // Fails with the scanner's own `doubt` as the message, which tells why a structure was not
    // followed.
    const LocationScrubber::Result result = scanned(bytes);
    QVERIFY2(result.finding == Finding::Removable, qPrintable(result.doubt));
    QVERIFY(!result.removed.isEmpty());
    const QByteArray sent = patched(bytes, result.patches);
    QCOMPARE(sent.size(), bytes.size());
    // Hex profiles break their lines after 72 digits, possibly in the middle of a value. Without
    // the newlines such a value is in one piece again, so it can't be missed.
    QByteArray joined = sent;
    joined.replace('\n', QByteArray());
    for (const QByteArray &g : gone) {
        QVERIFY2(bytes.contains(g) || joined != sent, g.constData()); // the fixture holds it
        QVERIFY2(!sent.contains(g) && !joined.contains(g), g.constData());
    }
    for (const QByteArray &k : kept)
        QVERIFY2(sent.contains(k) || joined.contains(k), k.constData());
    // A changed chunk needs a new CRC, and the scan below is no proof of that.
    if (bytes.startsWith("\x89PNG"))
        QVERIFY(pngCrcsHold(sent));
    QCOMPARE(scanned(sent).finding, Finding::None);
}

void TestLocationScrubber::pngChunkKeepsAValidCrc()
{
    const QByteArray chunk
        = pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmpGps);
    const QByteArray file = png(chunk);
    const LocationScrubber::Result result = scanned(file);
    QCOMPARE(result.finding, Finding::Removable);
    const QByteArray sent = patched(file, result.patches);
    const int at = file.indexOf("iTXt");
    // The chunk less its length and its CRC, 4 bytes each, leaves the type and data that the CRC
    // covers.
    const QByteArray typedData = sent.mid(at, chunk.size() - 8);
    const quint32 crc = quint32(
        crc32(0L, reinterpret_cast<const Bytef *>(typedData.constData()), uInt(typedData.size())));
    QCOMPARE(sent.mid(at + typedData.size(), 4), be32(crc));
    // Had the CRC stayed the same, the check before this one would say little about the patches
    // carrying a new one.
    QVERIFY(sent.mid(at + typedData.size(), 4) != file.mid(at + typedData.size(), 4));
    // Every other property and byte stays.
    QVERIFY(sent.contains("<dc:title>kept</dc:title>"));
    QVERIFY(!sent.contains("GPS"));
    // Everything ahead of the chunk's type is unchanged, its length field included.
    QCOMPARE(sent.left(at), file.left(at));
}

void TestLocationScrubber::patchesApplyPiecewise()
{
    // mid(2) drops the second start of image, so the XMP segment comes right behind the first end
    // of image. The file then has patches of both kinds, in Exif and in XMP.
    const QByteArray file = exifJpeg(gpsTiff()) + xmpJpeg(kXmpGps).mid(2);
    const LocationScrubber::Result result = scanned(file);
    QCOMPARE(result.finding, Finding::Removable);
    const QByteArray whole = patched(file, result.patches);
    // As curl takes the body: pieces of any size, each patched where it lies.
    for (const int piece : {1, 3, 7, 64, 4096}) {
        // A piece of 1 splits every patch longer than a byte, 3 and 7 cut at odd places, and 4096
        // takes the whole file at once.
        QByteArray sent;
        for (int at = 0; at < file.size(); at += piece) {
            QByteArray part = file.mid(at, piece);
            // `at` is where the piece lies in the file. Patch offsets count from the start of the
            // file, so apply() needs it to find the part of each patch that falls into this piece.
            LocationScrubber::apply(result.patches, at, part.data(), part.size());
            sent += part;
        }
        QCOMPARE(sent, whole);
    }
}

void TestLocationScrubber::boundsSpentCannotRemove_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // More chunk headers than the walk visits, eXIf after them.
    QByteArray chunks;
    const QByteArray empty = pngChunk("tIME", QByteArray(7, '\0'));
    // The 200 bytes to spare leave room for the eXIf chunk, which takes 92.
    chunks.reserve(int(empty.size() * LocationScrubber::kMaxHeaders) + 200);
    // These chunks alone use up the limit, so the eXIf chunk lies beyond it whatever IHDR counts
    // for.
    for (qint64 i = 0; i < LocationScrubber::kMaxHeaders; ++i)
        chunks += empty;
    QTest::addRow("chunk headers") << png(chunks + pngChunk("eXIf", gpsTiff()));
    // More XMP than the walk reads, in segments before the scan.
    QByteArray segments;
    // 65029 bytes and the two of the length make 65031, which still fits the 16-bit length of a
    // segment.
    const QByteArray xmp
        = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + QByteArray(65000, ' ');
    // Goes on for two more segments than the budget, so that it is spent before the last segment,
    // the one with the GPS properties.
    for (qint64 read = 0; read <= LocationScrubber::kMaxMetadataBytes + 2 * xmp.size();
         read += xmp.size())
        segments += jpegSegment(0xe1, xmp);
    QTest::addRow("metadata bytes") << jpeg(segments + jpegSegment(0xe1, xmp.left(29) + kXmpGps));
    // Thumbnails inside thumbnails, one deeper than the walk follows.
    QByteArray nested = exifJpeg(gpsTiff());
    // Each turn makes the JPEG so far the thumbnail of a new one, adding 70 bytes; the coordinates
    // stay in the innermost.
    for (int depth = 0; depth < LocationScrubber::kMaxDepth; ++depth)
        nested = exifJpeg(thumbnailTiff(nested));
    QTest::addRow("nesting") << nested;
}

void TestLocationScrubber::boundsSpentCannotRemove()
{
    QFETCH(QByteArray, bytes);
    WatchedBuffer *file = nullptr;
    const LocationScrubber::Result result = scanned(bytes, &file);
    // Uncertain, not None: a walk that stopped at a limit has not seen the rest, and here the rest
    // does hold a location.
    QCOMPARE(int(result.finding), int(Finding::Uncertain));
    QVERIFY(result.patches.isEmpty());
    // `doubt` must give a reason, since the caller gets no patches to act on.
    QVERIFY(!result.doubt.isEmpty());
    // Only the end of the file is checked here, for input that is large or deeply nested.
    QVERIFY(file->furthest <= file->size());
}

QTEST_APPLESS_MAIN(TestLocationScrubber)
#include "tst_locationscrubber.moc"
