// The location reader on hostile metadata: every case ends in a definite outcome, nothing is
// read past the file or beyond the budget, and what it patches carries no location any more.
#include "support/watchedbuffer.h"
#include "location/locationscrubber.h"

#include <QtEndian>
#include <QtTest>

#include <zlib.h>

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

const QByteArray kHeader = QByteArray("II*\0", 4) + u32(8);
constexpr quint16 kGpsTag = 0x8825;
constexpr quint16 kMake = 0x010f;

// IFD0 at 8 with Make and the GPS pointer, the GPS IFD at 38 with a latitude (RATIONAL x3,
// out of line at 56), then the camera's name.
QByteArray gpsTiff(quint16 gpsCount = 1, quint32 gpsOffset = 38, quint32 valueOffset = 56)
{
    QByteArray t = kHeader;
    t += u16(2) + entry(kMake, 2, 4, 0x00515251) + entry(kGpsTag, 4, 1, gpsOffset) + u32(0);
    t += u16(gpsCount) + entry(0x0002, 5, 3, valueOffset) + u32(0); // 38..56
    t += u32(48) + u32(1) + u32(51) + u32(1) + u32(30) + u32(1); // 56..80
    return t;
}

QByteArray jpegSegment(uchar marker, const QByteArray &payload, int declared = -1)
{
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
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    // Cut: the segment claims more than the file holds.
    return jpeg(jpegSegment(0xe1, payload, cut ? payload.size() + 400 : -1), !cut);
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data, qint64 declared = -1)
{
    const QByteArray typed = type + data;
    const quint32 crc = quint32(
        crc32(0L, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    return be32(quint32(declared >= 0 ? declared : data.size())) + typed + be32(crc);
}
QByteArray png(const QByteArray &chunks)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(13, '\1')) + chunks
        + pngChunk("IEND", QByteArray());
}

QByteArray webp(const QByteArray &chunks, quint32 riffSize = 0)
{
    return "RIFF" + u32(riffSize ? riffSize : quint32(chunks.size() + 4)) + "WEBP" + chunks;
}

const QByteArray kXmpGps = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
                           "xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,51.5N'>"
                           "<exif:GPSLongitude>2,17.6E</exif:GPSLongitude><dc:title>kept</dc:title>"
                           "</rdf:Description></rdf:RDF></x:xmpmeta>";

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

} // namespace

class TestLocationScrubber : public QObject
{
    Q_OBJECT

private slots:
    void hostileMetadata_data();
    void hostileMetadata();
    void pngChunkKeepsAValidCrc();
    void patchesApplyPiecewise();
    void readsAtMostTheBudget();
};

void TestLocationScrubber::hostileMetadata_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Finding>("finding");

    QTest::addRow("empty file") << QByteArray() << Finding::None;
    QTest::addRow("one byte") << QByteArray("\xff", 1) << Finding::None;
    QTest::addRow("jpeg, start of image only") << QByteArray("\xff\xd8", 2) << Finding::None;
    QTest::addRow("jpeg, GPS IFD") << exifJpeg(gpsTiff()) << Finding::Removable;
    QTest::addRow("jpeg, big-endian GPS IFD") << exifJpeg(
        QByteArray("MM\0*\0\0\0\x08\0\x01\x88\x25\0\x04\0\0\0\x01\0\0\0\x1a\0\0\0\0"
                   "\0\x01\0\x01\0\x02\0\0\0\x02NS\0\0\0\0\0\0",
            44)) << Finding::Removable;
    QTest::addRow("first IFD past the end")
        << exifJpeg(QByteArray("II*\0", 4) + u32(0xffffff00)) << Finding::None;
    QTest::addRow("IFD0 links to itself") << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 26)
        + u32(8) + u16(1) + entry(0x0001, 2, 2, 0x4e) + u32(0))
                                          << Finding::Removable;
    QTest::addRow("GPS IFD is the IFD that points to it")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 8) + u32(0)) << Finding::NotRemovable;
    QTest::addRow("GPS IFD counts 65535 entries") << exifJpeg(gpsTiff(65535)) << Finding::Removable;
    QTest::addRow("IFD0 counts 65535 entries") << exifJpeg(kHeader + u16(65535)
        + entry(kGpsTag, 4, 1, 26) + u32(0) + u16(1) + entry(0x0001, 2, 2, 0x4e)
        + u32(0)) << Finding::NotRemovable; // the GPS IFD lies in what IFD0 claims
    QTest::addRow("GPS pointer past the end")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 4, 1, 0x7ffffff0) + u32(0))
        << Finding::NotRemovable;
    QTest::addRow("GPS pointer of a type not followed")
        << exifJpeg(kHeader + u16(1) + entry(kGpsTag, 2, 4, 26) + u32(0)) << Finding::NotRemovable;
    QTest::addRow("GPS value past the end")
        << exifJpeg(gpsTiff(1, 38, 0xfffffff0)) << Finding::Removable;
    QTest::addRow("GPS value inside IFD0") << exifJpeg(gpsTiff(1, 38, 10)) << Finding::NotRemovable;
    QTest::addRow("empty GPS IFD") << exifJpeg(gpsTiff(0)) << Finding::None;
    QTest::addRow("truncated APP1")
        << jpeg(jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + gpsTiff().left(60), 0xfff0), false)
        << Finding::Removable;
    QTest::addRow("APP1 shorter than its header")
        << jpeg(jpegSegment(0xe1, QByteArray("Exi", 3))) << Finding::None;
    QTest::addRow("segment length below 2")
        << jpeg(jpegSegment(0xe1, QByteArray(), 1)) << Finding::None;
    QTest::addRow("XMP with GPS") << xmpJpeg(kXmpGps) << Finding::Removable;
    QTest::addRow("XMP cut in a GPS element")
        << xmpJpeg(kXmpGps.left(kXmpGps.indexOf("2,17")), true) << Finding::Removable;
    QTest::addRow("XMP cut in a GPS attribute")
        << xmpJpeg(kXmpGps.left(kXmpGps.indexOf("51.5")), true) << Finding::Removable;
    QTest::addRow("XMP without GPS")
        << xmpJpeg("<x:xmpmeta><dc:title>GPS exif:GPS</dc:title></x:xmpmeta>") << Finding::None;
    QTest::addRow("XMP GPS properties glued together")
        << xmpJpeg("<a exif:GPSA='1'exif:GPSB='2'/><exif:GPSC>3</exif:GPSC>exif:GPSD='4'")
        << Finding::Removable;
    QTest::addRow("png, eXIf") << png(pngChunk("eXIf", gpsTiff())) << Finding::Removable;
    QTest::addRow("png, chunk length past the end")
        << png(pngChunk("eXIf", gpsTiff(), 0x7ffffff0)) << Finding::Removable;
    QTest::addRow("png, eXIf cut short")
        << (QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("eXIf", gpsTiff()).left(70))
        << Finding::Removable;
    QTest::addRow("png, XMP iTXt")
        << png(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + kXmpGps))
        << Finding::Removable;
    QTest::addRow("png, compressed XMP that does not inflate")
        << png(pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\1\0\0\0garbage", 29)))
        << Finding::None;
    QTest::addRow("png, compressed XMP cut short") << png(pngChunk("iTXt",
        QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22) + qCompress(kXmpGps).chopped(12).mid(4)))
                                                   << Finding::Removable;
    QTest::addRow("webp, EXIF") << webp("EXIF" + u32(80) + gpsTiff()) << Finding::Removable;
    QTest::addRow("webp, chunk size past the end")
        << webp("EXIF" + u32(0xfffffff0) + gpsTiff()) << Finding::Removable;
    QTest::addRow("webp, RIFF size past the end")
        << webp("XMP " + u32(quint32(kXmpGps.size())) + kXmpGps, 0xfffffff0) << Finding::Removable;
    QTest::addRow("tiff, GPS IFD") << gpsTiff() << Finding::Removable;
    QTest::addRow("tiff, IFD chain loops")
        << (kHeader + u16(1) + entry(0x0100, 3, 1, 1) + u32(8)) << Finding::None;
    QTest::addRow("BigTIFF") << (QByteArray("II+\0", 4) + QByteArray(16, '\0')) << Finding::None;
}

void TestLocationScrubber::hostileMetadata()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Finding, finding);
    WatchedBuffer *file = nullptr;
    const LocationScrubber::Result result = scanned(bytes, &file);
    QCOMPARE(result.finding, finding);
    QVERIFY2(file->furthest <= bytes.size(), "read past the end of the file");
    QVERIFY(file->total <= LocationScrubber::kMaxReadBytes);
    QCOMPARE(file->pos(), qint64(0));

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
    QCOMPARE(sent.size(), bytes.size());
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
    const QByteArray typedData = sent.mid(at, chunk.size() - 8);
    const quint32 crc = quint32(
        crc32(0L, reinterpret_cast<const Bytef *>(typedData.constData()), uInt(typedData.size())));
    QCOMPARE(sent.mid(at + typedData.size(), 4), be32(crc));
    QVERIFY(sent.mid(at + typedData.size(), 4) != file.mid(at + typedData.size(), 4));
    // Every other property and byte stays.
    QVERIFY(sent.contains("<dc:title>kept</dc:title>"));
    QVERIFY(!sent.contains("GPS"));
    QCOMPARE(sent.left(at), file.left(at));
}

void TestLocationScrubber::patchesApplyPiecewise()
{
    const QByteArray file = exifJpeg(gpsTiff()) + xmpJpeg(kXmpGps).mid(2);
    const LocationScrubber::Result result = scanned(file);
    QCOMPARE(result.finding, Finding::Removable);
    const QByteArray whole = patched(file, result.patches);
    // As curl takes the body: pieces of any size, each patched where it lies.
    for (const int piece : {1, 3, 7, 64, 4096}) {
        QByteArray sent;
        for (int at = 0; at < file.size(); at += piece) {
            QByteArray part = file.mid(at, piece);
            LocationScrubber::apply(result.patches, at, part.data(), part.size());
            sent += part;
        }
        QCOMPARE(sent, whole);
    }
}

void TestLocationScrubber::readsAtMostTheBudget()
{
    // Metadata larger than the budget before the location: it is not read, nothing is found.
    QByteArray segments;
    const QByteArray xmp = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29);
    for (int i = 0; i < 9; ++i)
        segments += jpegSegment(0xe1, xmp + QByteArray(60000, ' '));
    segments += jpegSegment(0xe1, xmp + kXmpGps + QByteArray(60000, ' '));
    WatchedBuffer *file = nullptr;
    QCOMPARE(scanned(jpeg(segments), &file).finding, Finding::None);
    QVERIFY(file->total <= LocationScrubber::kMaxReadBytes);
    QVERIFY(file->furthest <= file->size());
}

QTEST_APPLESS_MAIN(TestLocationScrubber)
#include "tst_locationscrubber.moc"
