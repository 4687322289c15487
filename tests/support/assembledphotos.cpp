// The structures that the programs on hand do not write, assembled byte by byte: what phones,
// cameras and drones put in their files.
#include "locationphotos.h"
#include "tiffwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QPainter>

namespace LocationPhotos {

namespace {

const QByteArray kXmpStart = "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n";
const QByteArray kXmpEnd = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
// The lengths keep the NUL that ends each signature: 28 characters and the NUL make 29, 34 and the
// NUL make 35. A bare literal would lose it.
const QByteArray kJpegXmp("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kJpegExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
// Where TIFF data starts when the Exif APP1 is the first segment: 2 + 4 + 6 = 12. Another segment
// ahead of it would misplace the blanked ranges.
constexpr qint64 kApp1TiffAt = 2 + 4 + 6; // SOI, marker and length, "Exif\0\0"

QByteArray packet(const QByteArray &descriptions)
{
    return kXmpStart + descriptions + kXmpEnd;
}

QByteArray exifSegment(const QByteArray &tiff)
{
    return jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + tiff);
}

// Records each occurrence of the texts as a half-open range of file offsets. A text found nowhere
// fails the fixture, so a changed packet cannot quietly leave a location without a range.
bool blankTexts(const QByteArray &bytes, const QList<QByteArray> &texts, Photo *photo)
{
    for (const QByteArray &t : texts) {
        int at = bytes.indexOf(t);
        if (at < 0) {
            qWarning("fixture %s: '%s' not found", qPrintable(photo->name), t.constData());
            return false;
        }
        for (; at >= 0; at = bytes.indexOf(t, at + t.size()))
            photo->blank.append({at, at + t.size()});
    }
    return true;
}

// A GPS IFD under `holder`; its table and out-of-line values are the location.
int addGps(TiffWriter &tiff, int holder)
{
    const int gps = tiff.addIfd();
    tiff.addPointer(holder, 0x8825, gps);
    tiff.addByte(gps, 0x0000, QByteArray("\x02\x03\x00\x00", 4));
    tiff.addAscii(gps, 0x0001, "N");
    // 48 degrees, 51 minutes and 756/25 = 30.24 seconds. As 30.24 / 60 = 0.504, this is the
    // 48,51.504N of the XMP texts, and as 51.504 / 60 = 0.8584, the drone's 48.8584.
    tiff.addRationals(gps, 0x0002, {{48, 1}, {51, 1}, {756, 25}});
    tiff.addAscii(gps, 0x0003, "E");
    tiff.addRationals(gps, 0x0004, {{2, 1}, {17, 1}, {201, 5}});
    tiff.addByte(gps, 0x0005, QByteArray(1, '\0'));
    tiff.addRationals(gps, 0x0006, {{357, 10}});
    return gps;
}

// Spans count from the start of the TIFF data; tiffAt, its offset in the file, turns them into
// file ranges. An entry added to tiff afterwards could move them.
void blankGps(const TiffWriter &tiff, int gps, qint64 tiffAt, Photo *photo)
{
    const TiffWriter::Span table = tiff.ifdSpan(gps);
    photo->blank.append({tiffAt + table.start, tiffAt + table.end});
    // These values lie outside the table: a rational takes 8 bytes, so latitude and longitude need
    // 24 and altitude 8, more than the 4 an entry can hold. The other values fit in their entries
    // and go with the table.
    for (const quint16 tag : {2, 4, 6}) {
        const TiffWriter::Span v = tiff.valueSpan(gps, tag);
        photo->blank.append({tiffAt + v.start, tiffAt + v.end});
    }
}

Photo assembled(const QString &name, const char *how)
{
    return Photo {name, QStringLiteral("assembled: ") + QLatin1String(how), true, {}, true, {}, {}};
}

// Writes the photo, or leaves its name empty when it cannot.
Photo written(Photo photo, const QString &folder, const QByteArray &bytes, bool ok = true)
{
    if (!ok || bytes.isEmpty() || !writeFile(QDir(folder).filePath(photo.name), bytes))
        photo.name.clear();
    return photo;
}

// A plain JPEG with one XMP packet of `descriptions`, the `located` texts in it blanked.
Photo xmpJpeg(Photo photo, const QString &folder, const QByteArray &descriptions,
    const QList<QByteArray> &located)
{
    const QByteArray bytes
        = withSegments(plainJpeg(folder), {jpegSegment(0xe1, kJpegXmp + packet(descriptions))});
    // A statement of its own, before photo is copied into written(): the order in which arguments
    // are evaluated is not fixed, so the copy could miss the ranges.
    const bool ok = blankTexts(bytes, located, &photo);
    return written(photo, folder, bytes, ok);
}

// A JPEG with the GPS IFD in IFD0 and the camera's tags, and where its GPS lies in the file.
QByteArray gpsJpegBytes(const QString &folder, Photo *photo, qint64 at)
{
    TiffWriter tiff;
    const int ifd0 = tiff.addIfd();
    tiff.addAscii(ifd0, 0x010f, "Quorbel");
    tiff.addAscii(ifd0, 0x0110, "Second Lens");
    const int gps = addGps(tiff, ifd0);
    // `at` is the offset of this JPEG in the file that will hold it: 0 when it is the whole file,
    // the first image's size in an MPF file, a place inside the outer TIFF data for a thumbnail.
    blankGps(tiff, gps, at + kApp1TiffAt, photo);
    return withSegments(plainJpeg(folder), {exifSegment(tiff.bytes())});
}

} // namespace

// The second image of a phone's MPF file (depth, HDR) has a GPS IFD of its own.
Photo mpfJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "MPF second image with GPS");
    TiffWriter camera;
    const int ifd0 = camera.addIfd();
    camera.addAscii(ifd0, 0x010f, "Quorbel");
    camera.addAscii(ifd0, 0x0110, "Dual Lens");
    const QByteArray plain = plainJpeg(folder);

    // The MP index: version, two images and their entries, offsets from its byte order mark.
    auto mpf = [](qint64 primary, qint64 second, qint64 secondAt) {
        TiffWriter index(true);
        const int ifd = index.addIfd();
        index.addUndefined(ifd, 0xb000, "0100");
        index.addLong(ifd, 0xb001, 2);
        const QByteArray entries = be32(0x20030000) + be32(quint32(primary)) + be32(0)
            + QByteArray(4, '\0') + be32(0x00020002) + be32(quint32(second))
            + be32(quint32(secondAt)) + QByteArray(4, '\0');
        index.addUndefined(ifd, 0xb002, entries);
        return jpegSegment(0xe2, QByteArray("MPF\0", 4) + index.bytes());
    };
    // A first pass with zeros, to learn the layout. The numbers have a fixed width, so the real
    // ones leave the size and the place of the index unchanged.
    const QByteArray first = withSegments(plain, {exifSegment(camera.bytes()), mpf(0, 0, 0)});
    // Skips MPF and its NUL to reach the byte order mark, from which the index counts offsets.
    // With a first image of 5000 bytes and the mark at 200, the second image is at 4800.
    const qint64 markAt = first.indexOf(QByteArray("MPF\0MM", 6)) + 4;
    Photo second = photo;
    const QByteArray secondBytes = gpsJpegBytes(folder, &second, first.size());
    const QByteArray primary = withSegments(plain,
        {exifSegment(camera.bytes()),
            mpf(first.size(), secondBytes.size(), first.size() - markAt)});
    photo.blank = second.blank;
    // The index and the blanked ranges rest on the size of the first pass, so a different size now
    // gives up the fixture.
    return written(photo, folder, primary + secondBytes, primary.size() == first.size());
}

// The EXIF thumbnail is a JPEG of its own, and the camera put its GPS there too.
Photo thumbnailJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "EXIF thumbnail with GPS");
    TiffWriter tiff;
    const int ifd0 = tiff.addIfd();
    const int ifd1 = tiff.addIfd();
    tiff.addAscii(ifd0, 0x010f, "Quorbel");
    tiff.setNext(ifd0, ifd1);
    tiff.addShort(ifd1, 0x0103, 6);
    // Zeros hold the places of both entries, so the size taken next already counts them and the
    // thumbnail can be appended exactly there. This needs the later addLong() to replace an entry
    // of the same tag.
    tiff.addLong(ifd1, 0x0201, 0);
    tiff.addLong(ifd1, 0x0202, 0);
    const qint64 thumbAt = tiff.bytes().size();
    // The thumbnail sits thumbAt bytes into TIFF data that starts at 12. With thumbAt 100 it
    // begins at 112, and its own TIFF data, from which its GPS spans count, at 124.
    const QByteArray thumb = gpsJpegBytes(folder, &photo, kApp1TiffAt + thumbAt);
    tiff.addLong(ifd1, 0x0201, quint32(thumbAt));
    tiff.addLong(ifd1, 0x0202, quint32(thumb.size()));
    const QByteArray bytes = withSegments(plainJpeg(folder), {exifSegment(tiff.bytes() + thumb)});
    return written(photo, folder, bytes);
}

// Wraps a JPEG with GPS as the thumbnail of another, `depth` times; depth 0 gives the inner one
// alone. Each level is larger and must still fit in one APP1 segment, whose 16-bit length bounds
// the depth.
QByteArray nestedThumbnails(const QString &folder, int depth)
{
    Photo unused;
    QByteArray inner = gpsJpegBytes(folder, &unused, 0);
    for (int i = 0; i < depth; ++i) {
        TiffWriter tiff;
        const int ifd0 = tiff.addIfd();
        const int ifd1 = tiff.addIfd();
        tiff.addAscii(ifd0, 0x010f, "Quorbel");
        tiff.setNext(ifd0, ifd1);
        tiff.addShort(ifd1, 0x0103, 6);
        tiff.addLong(ifd1, 0x0201, 0);
        tiff.addLong(ifd1, 0x0202, quint32(inner.size()));
        tiff.addLong(ifd1, 0x0201, quint32(tiff.bytes().size()));
        inner = withSegments(plainJpeg(folder), {exifSegment(tiff.bytes() + inner)});
    }
    return inner;
}

// The GPS pointer in the Exif sub-IFD rather than in IFD0.
Photo subIfdGpsJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "GPS pointer in the Exif sub-IFD");
    TiffWriter tiff;
    const int ifd0 = tiff.addIfd();
    const int exif = tiff.addIfd();
    tiff.addAscii(ifd0, 0x010f, "Quorbel");
    tiff.addPointer(ifd0, 0x8769, exif);
    tiff.addAscii(exif, 0x9003, "2024:05:01 10:00:00");
    // The pointer goes under the holder given, here the Exif sub-IFD, so code that looks in IFD0
    // alone finds no GPS.
    const int gps = addGps(tiff, exif);
    blankGps(tiff, gps, kApp1TiffAt, &photo);
    return written(photo, folder, withSegments(plainJpeg(folder), {exifSegment(tiff.bytes())}));
}

// Extended XMP: a GPS attribute cut where the first part ends.
Photo extendedXmpJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "extended XMP, a GPS property cut across two parts");
    const QByteArray full = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                            "<rdf:Description rdf:about='' "
                            "xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                            "xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
                            " exif:GPSLatitude='48,51.504N'\n exif:GPSLongitude='2,17.67E'\n"
                            " exif:ExposureProgram='2'>\n<dc:format>image/jpeg</dc:format>\n"
                            "</rdf:Description></rdf:RDF></x:xmpmeta>";
    // 32 hexadecimal digits that tie the parts to the main packet: each part repeats them and
    // HasExtendedXMP names them. The MD5 covers the joined text, so it must be computed from
    // `full` as it stands.
    const QByteArray guid
        = QCryptographicHash::hash(full, QCryptographicHash::Md5).toHex().toUpper();
    // Five characters into the name: the first part ends in exif:GPSLa and the second begins with
    // titude=, so neither holds the whole name.
    const int cut = full.indexOf("GPSLatitude") + 5;
    const QByteArray main = packet("<rdf:Description rdf:about='' "
                                   "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
                                   "xmpNote:HasExtendedXMP='"
        + guid + "'/>\n");
    auto part = [&](int from, int to) {
        return jpegSegment(0xe1,
            kJpegExtendedXmp + guid + be32(quint32(full.size())) + be32(quint32(from))
                + full.mid(from, to - from));
    };
    const QByteArray bytes = withSegments(plainJpeg(folder),
        {jpegSegment(0xe1, kJpegXmp + main), part(0, cut), part(cut, full.size())});
    // The cut attribute is looked up as two texts, since the second part's segment header lies
    // between them in the file; the longitude is whole in the second part.
    const bool ok = blankTexts(bytes,
        {full.mid(full.indexOf("exif:GPSLat"), cut - full.indexOf("exif:GPSLat")),
            full.mid(cut, full.indexOf("N'", cut) + 2 - cut), "exif:GPSLongitude='2,17.67E'"},
        &photo);
    return written(photo, folder, bytes, ok);
}

// The exif namespace as the default one, and under a prefix of its own.
Photo defaultNamespaceJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "exif as the default namespace and under another prefix");
    // ExposureProgram and FNumber share the namespace but carry no location, so they get no range.
    const QList<QByteArray> located {"<GPSLatitude>48,51.504N</GPSLatitude>",
        "<GPSLongitude>2,17.67E</GPSLongitude>", "loc:GPSAltitude='357/10'"};
    return xmpJpeg(photo, folder,
        "<rdf:Description rdf:about='' xmlns='http://ns.adobe.com/exif/1.0/'>\n"
        "<GPSLatitude>48,51.504N</GPSLatitude>\n"
        "<GPSLongitude>2,17.67E</GPSLongitude>\n"
        "<ExposureProgram>2</ExposureProgram>\n</rdf:Description>\n"
        "<rdf:Description rdf:about='' "
        "xmlns:loc='http://ns.adobe.com/exif/1.0/' loc:GPSAltitude='357/10' "
        "loc:FNumber='28/10'/>\n",
        located);
}

// A drone's own XMP: DJI's coordinates (one of them misspelt, as DJI writes it) and altitude.
Photo djiJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "DJI drone XMP");
    const QList<QByteArray> located {"drone-dji:GpsLatitude='48.8584'",
        "drone-dji:GpsLongitude='2.2945'", "drone-dji:GpsLongtitude='2.2945'",
        "drone-dji:AbsoluteAltitude='+35.70'"};
    return xmpJpeg(photo, folder,
        "<rdf:Description rdf:about='' "
        "xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'\n"
        " drone-dji:GpsLatitude='48.8584'\n drone-dji:GpsLongitude='2.2945'\n"
        " drone-dji:GpsLongtitude='2.2945'\n"
        " drone-dji:AbsoluteAltitude='+35.70'\n"
        " drone-dji:RelativeAltitude='+12.00'\n"
        " drone-dji:FlightYawDegree='+10.50'/>\n",
        located);
}

Photo gpsJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "GPS IFD from IFD0");
    const QByteArray bytes = gpsJpegBytes(folder, &photo, 0);
    return written(photo, folder, bytes);
}

Photo whitespaceXmpJpeg(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "XMP attributes after a tab and line breaks");
    // One attribute for each separator: latitude follows a tab, longitude a line feed and uses
    // double quotes, altitude a carriage return and line feed, direction a space.
    const QList<QByteArray> located {"exif:GPSLatitude='48,51.504N'",
        "exif:GPSLongitude=\"2,17.67E\"", "exif:GPSAltitude='357/10'",
        "exif:GPSImgDirection='617/5'"};
    // One after a space too: the location counts as removed while those after the others stay.
    return xmpJpeg(photo, folder,
        "<rdf:Description rdf:about=''\txmlns:exif='http://ns.adobe.com/exif/1.0/'\n"
        " xmlns:dc='http://purl.org/dc/elements/1.1/'\texif:GPSLatitude='48,51.504N'\n"
        "exif:GPSLongitude=\"2,17.67E\"\r\nexif:GPSAltitude='357/10'\n"
        "\texif:ExposureProgram='2' exif:GPSImgDirection='617/5'>\n"
        "<dc:format>image/jpeg</dc:format>\n"
        "</rdf:Description>\n",
        located);
}

Photo animatedWebp(const QString &folder, const QString &name)
{
    Photo photo = assembled(name, "img2webp, 41 frames, EXIF after them by webpmux");
    const QDir dir(folder);
    QStringList arguments {"-loop", "0"};
    // Colour and bar change with each frame, so no two are equal. The values fit 41 frames: at i =
    // 40 red is 220, blue 40, and the bar ends at 80 + 12 = 92 of 96 pixels.
    for (int i = 0; i < 41; ++i) {
        QImage frame(96, 64, QImage::Format_RGB32);
        frame.fill(QColor(20 + 5 * i, 90, 200 - 4 * i));
        QPainter(&frame).fillRect(2 * i, 10, 12, 40, Qt::white);
        const QString path = dir.filePath(QStringLiteral("frame%1.png").arg(i, 2, 10, QChar('0')));
        if (!frame.save(path))
            return written(photo, folder, QByteArray(), false);
        arguments << path;
    }
    TiffWriter tiff;
    const int ifd0 = tiff.addIfd();
    tiff.addAscii(ifd0, 0x010f, "Quorbel");
    const int gps = addGps(tiff, ifd0);
    const QString frames = dir.filePath(QStringLiteral("frames.webp"));
    const QString exif = dir.filePath(QStringLiteral("exif.bin"));
    // Each step runs only if the one before succeeded. webpmux writes the photo itself, so success
    // returns without written().
    const bool made = run(QStringLiteral("img2webp"), arguments << "-o" << frames)
        && writeFile(exif, tiff.bytes())
        && run(QStringLiteral("webpmux"), {"-set", "exif", exif, frames, "-o", dir.filePath(name)});
    const QByteArray bytes = made ? readFile(dir.filePath(name)) : QByteArray();
    // webpmux puts EXIF after the frames, as the last chunk.
    const qint64 exifAt = bytes.lastIndexOf("EXIF") + 8;
    // A chunk has a four-byte name and a four-byte size before its data. A missing EXIF gives -1 +
    // 8 = 7, hence the first test. The second wants the TIFF data to end the file exactly, which
    // also turns down a padded chunk.
    if (exifAt < 8 || exifAt + tiff.bytes().size() != bytes.size())
        return written(photo, folder, QByteArray(), false);
    blankGps(tiff, gps, exifAt, &photo);
    return photo;
}

// Makes a one-pixel TIFF in which the GPS latitude and an XMP attribute share bytes, so blanking
// one changes the other.
QString sharedBytesTiff(const QString &folder, const QString &name)
{
    // Must hold three rationals from its fifth byte on: the 24 bytes read there are
    // :GPSLatitude='48,51.504N, inside the 53 of the attribute.
    const QByteArray attribute = "exif:GPSLatitude='48,51.504N, as the camera wrote it'";
    TiffWriter tiff;
    const int ifd0 = tiff.addIfd();
    tiff.addShort(ifd0, 0x0100, 1);
    tiff.addShort(ifd0, 0x0101, 1);
    tiff.addShort(ifd0, 0x0102, 8);
    tiff.addShort(ifd0, 0x0103, 1);
    tiff.addShort(ifd0, 0x0106, 1);
    tiff.addLong(ifd0, 0x0111, 0);
    tiff.addShort(ifd0, 0x0116, 1);
    tiff.addLong(ifd0, 0x0117, 1);
    tiff.addUndefined(ifd0, 0x02bc,
        packet("<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
            + attribute + "/>\n"));
    const int gps = addGps(tiff, ifd0);
    // The table is complete only now, so this size is the offset at which the single pixel byte is
    // appended next.
    tiff.addLong(ifd0, 0x0111, quint32(tiff.bytes().size()));
    QByteArray bytes = tiff.bytes() + QByteArray(1, '\x80');
    // The latitude's rationals are read from the bytes of the XMP attribute.
    const qint64 into = bytes.indexOf(attribute) + 4;
    // A TIFF entry is tag (2 bytes), type (2), count (4) and then the value or its offset, so the
    // offset is 8 bytes in. Four bytes replace four and nothing else moves.
    const qint64 field = tiff.entrySpan(gps, 0x0002).start + 8;
    bytes.replace(int(field), 4, tiff.u32(quint32(into)));
    const QString path = QDir(folder).filePath(name);
    return writeFile(path, bytes) ? path : QString();
}

} // namespace LocationPhotos
