/*
 * Builds the fixture pictures in a folder and records each one in a vector with what a test may
 * expect of it. makeAll() drives this: makePrograms() draws base pictures, has outside programs
 * tag or convert them, and Maker appends a Photo for each; the pictures assembled from bytes
 * follow through assembled(). The steps are joined with &&, so the first failure ends the run, and
 * later steps read files that earlier ones left in the folder. The helpers at the end run programs
 * and build JPEG segments and PNG chunks.
 */
#include "locationphotos.h"

#include "exiftool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <zlib.h>

namespace LocationPhotos {

const char *const kCity = "Quorbelville";
const char *const kSublocation = "Tower Garden";
const char *const kState = "Quorbel Province";
const char *const kCountry = "Quorbelland";

namespace {

// Two minutes for each wait in run(): one for the program to end, and another for it to go after
// being killed.
constexpr int kRunLimitMs = 120000;
const QString kPython = QStringLiteral("/usr/bin/python3"); // Debian's, where python3-pil is

const QStringList kGps {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
    "-GPSLongitudeRef=E", "-GPSAltitude=35.7", "-GPSAltitudeRef=0"};
const QStringList kCamera {"-Make=Quorbel", "-Model=Test Camera One",
    "-DateTimeOriginal=2024:05:01 10:00:00", "-Artist=Tester"};
const QStringList kXmp {
    "-XMP-exif:GPSLatitude=48.8584", "-XMP-exif:GPSLongitude=2.2945", "-XMP-dc:Title=Quorbel test"};

// These give the place by name only, without coordinates. The country code QBL is a literal of its
// own, not one of the constants above.
QStringList placeNames()
{
    const QString city = QLatin1String(kCity);
    const QString state = QLatin1String(kState);
    const QString country = QLatin1String(kCountry);
    return {"-IPTC:City=" + city, "-IPTC:Sub-location=" + QLatin1String(kSublocation),
        "-IPTC:Province-State=" + state, "-IPTC:Country-PrimaryLocationName=" + country,
        "-IPTC:Country-PrimaryLocationCode=QBL", "-IPTC:ObjectName=Holiday", "-IPTC:Keywords=tower",
        "-XMP-photoshop:City=" + city, "-XMP-photoshop:State=" + state,
        "-XMP-photoshop:Country=" + country,
        "-XMP-iptcCore:Location=" + QLatin1String(kSublocation),
        "-XMP-iptcExt:LocationCreatedCity=" + city,
        "-XMP-iptcExt:LocationShownCountryName=" + country, "-XMP-dc:Title=Holiday"};
}

// Pillow writes EXIF (with a GPS IFD unless the first argument is "plain") and,
// in WebP, XMP.
const char kPillowScript[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[2]).convert('RGB')
e = Image.Exif()
e[0x010f] = 'Quorbel'
e[0x0110] = 'Pillow Camera'
if sys.argv[1] != 'plain':
    e[0x8825] = {1: 'N', 2: (48.0, 51.0, 30.24), 3: 'E', 4: (2.0, 17.0, 40.2), 5: 0, 6: 35.7}
xmp = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
       b"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
       b"rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,51.504N'"
       b" exif:GPSLongitude='2,17.67E'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
for out in sys.argv[3:]:
    if out.endswith('.webp') and sys.argv[1] != 'plain':
        im.save(out, exif=e.tobytes(), xmp=xmp)
    else:
        im.save(out, exif=e.tobytes())
)";

// Shapes are integer fractions of the picture: at 96 x 64 the rectangle starts at (9, 8) and is 48
// x 32, and the ellipse is centred on (72, 42) with radii 16 and 12. QImage takes the format from
// the suffix of `path`.
bool drawPng(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    // A new QImage holds uninitialised pixels, so the first fill has to cover all of it.
    painter.fillRect(image.rect(), QColor(30, 90, 160));
    painter.fillRect(width / 10, height / 8, width / 2, height / 2, QColor(230, 200, 40));
    painter.setPen(Qt::white);
    painter.drawEllipse(QPoint(width * 3 / 4, height * 2 / 3), width / 6, height / 5);
    painter.end();
    return image.save(path);
}

class Maker
{
public:
    Maker(const QString &folder, QVector<Photo> *photos) : dir(folder), photos(photos) { }

    QString path(const QString &name) const { return dir.filePath(name); }

    // A photo that `program` makes from `arguments` (where "OUT" stands for its
    // path).
    bool made(const QString &name, const QString &program, QStringList arguments,
        const QStringList &goneWith = {}, bool located = true)
    {
        // Only an argument that is exactly OUT has the old file removed, so that a stale result
        // cannot pass for a new one. exiv2() passes the real path instead, which keeps the copy it
        // has just made.
        if (arguments.contains(QStringLiteral("OUT")))
            QFile::remove(path(name));
        arguments.replaceInStrings(QStringLiteral("OUT"), path(name));
        if (!run(program, arguments))
            return false;
        photos->append({name, program, located, goneWith, false, {}, {}});
        return true;
    }
    // `name`, a copy of `source` that exiftool tags: the one that stays open for the readings.
    bool tagged(const QString &name, const QString &source, const QStringList &tags)
    {
        // QFile::copy() refuses to overwrite, so a file from an earlier run has to go first.
        // exiftool then edits the copy in place, -overwrite_original keeping it from leaving a
        // backup, and a null result counts as failure.
        QFile::remove(path(name));
        if (!QFile::copy(path(source), path(name))
            || Exiftool::run(QStringList {"-q", "-q", "-overwrite_original", "-n"} + tags
                + QStringList {path(name)})
                   .isNull())
            return false;
        photos->append({name, QStringLiteral("exiftool"), true, {}, false, {}, {}});
        return true;
    }
    bool exiv2(const QString &name, const QString &source, const QStringList &sets, bool located)
    {
        QFile::remove(path(name));
        QStringList arguments;
        // Each command becomes one argument, such as "-Mset Exif.Image.Make Quorbel"; QProcess
        // uses no shell, so the spaces inside need no quoting.
        for (const QString &s : sets)
            arguments << QStringLiteral("-M") + s;
        // exiv2 writes EXIF into PNG as a compressed raw profile, which goes whole.
        const QStringList goneWith = name.endsWith(QLatin1String(".png")) && located
            ? QStringList {"IFD0:*", "ExifIFD:*", "File:ExifByteOrder", "ExifTool:Warning"}
            : QStringList();
        return QFile::copy(path(source), path(name))
            && made(name, QStringLiteral("exiv2"), arguments << path(name), goneWith, located);
    }
    // exiftool writes XMP uncompressed; this is XMP compressed in iTXt, as other
    // writers do.
    bool zipped(const QString &name, const QString &source)
    {
        // One coordinate is an attribute and the other an element, so both forms of an XMP
        // property occur. The chunk's data starts with 22 bytes: the 17-character keyword and its
        // null, compression flag 1, method 0, and the nulls that end an empty language tag and an
        // empty translated keyword.
        const QByteArray xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                               "<rdf:Description rdf:about='' "
                               "xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                               "xmlns:dc='http://purl.org/dc/elements/1.1/' "
                               "exif:GPSLatitude='48,51.504N'>\n"
                               "<exif:GPSLongitude>2,17.67E</exif:GPSLongitude>\n"
                               "<dc:format>image/png</dc:format>\n"
                               "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
        // qCompress puts the length before the zlib stream.
        const QByteArray chunk = pngChunk(
            "iTXt", QByteArray("XML:com.adobe.xmp\0\x01\0\0\0", 22) + qCompress(xmp).mid(4));
        // Tagged without kXmp, so the compressed packet is the only XMP this code gives the file.
        if (!tagged(name, source, kGps + kCamera)
            || !writeFile(path(name), withChunk(readFile(path(name)), chunk)))
            return false;
        // tagged() has just appended this photo, so last() is the entry to correct.
        photos->last().madeBy = QStringLiteral("exiftool, and XMP compressed in iTXt");
        photos->last().goneWith = QStringList {"XMP-*", "ExifTool:Warning"};
        return true;
    }
    // Adds an entry for a file made elsewhere, by an assembler or by an earlier made() that wrote
    // several. An empty name is how an assembler reports failure.
    bool assembled(const Photo &photo)
    {
        if (photo.name.isEmpty())
            return false;
        photos->append(photo);
        return true;
    }

    const QDir dir;

private:
    QVector<Photo> *photos;
};

bool makePrograms(Maker &m)
{
    // The rationals give the same place as kGps: 756/25 is 30.24, and 48 + 51/60 + 30.24/3600 =
    // 48.8584; 201/5 is 40.2, and 2 + 17/60 + 40.2/3600 = 2.2945; 357/10 is 35.7. In the XMP,
    // 51.504 minutes are 0.8584 of a degree.
    const QStringList exifGps {"set Exif.Image.Make Quorbel", "set Exif.GPSInfo.GPSLatitudeRef N",
        "set Exif.GPSInfo.GPSLatitude 48/1 51/1 756/25", "set Exif.GPSInfo.GPSLongitudeRef E",
        "set Exif.GPSInfo.GPSLongitude 2/1 17/1 201/5", "set Exif.GPSInfo.GPSAltitude 357/10",
        "set Xmp.exif.GPSLatitude 48,51.504N", "set Xmp.dc.title Quorbel test"};
    // ImageMagick and libvips keep the XMP they read in a compressed chunk of
    // PNG.
    const QStringList xmpWhole {"XMP-*", "ExifTool:Warning"};
    // The order matters: drawn files come before the copies tagged from them, and exiftool.jpg and
    // large.jpg before the conversions that read them. The Pillow script writes pillow.png and
    // pillow.webp in the same run as pillow.jpg, so those two need only entries, and must follow
    // it.
    return drawPng(m.path("drawn.png"), 96, 64)
        && run("convert", {m.path("drawn.png"), "-quality", "92", m.path("drawn.jpg")})
        // Drawn at a quarter of its 5 MP and scaled up: a third of the time, about the same
        // size of JPEG.
        && run("convert",
            {"-size", "1300x1000", "-seed", "7", "plasma:fractal", "-scale", "2600x2000!",
                "-quality", "90", m.path("large-drawn.jpg")})
        && run("convert", {m.path("drawn.png"), m.path("drawn.webp")})
        && run("convert", {m.path("drawn.png"), "-endian", "LSB", m.path("drawn-ii.tif")})
        && run("convert", {m.path("drawn.png"), "-endian", "MSB", m.path("drawn-mm.tif")})
        && m.tagged("exiftool.jpg", "drawn.jpg", kGps + kCamera + kXmp)
        && m.tagged("ii.jpg", "drawn.jpg", kGps + kCamera + QStringList {"-ExifByteOrder=II"})
        && m.tagged("shot.png", "drawn.png", kGps + kCamera + kXmp)
        && m.tagged("shot.webp", "drawn.webp", kGps + kCamera + kXmp)
        && m.tagged("ii.tif", "drawn-ii.tif", kGps + kCamera + kXmp)
        && m.tagged("mm.tif", "drawn-mm.tif", kGps + kCamera) && m.zipped("zipped.png", "drawn.png")
        && m.tagged("large.jpg", "large-drawn.jpg", kGps + kCamera + kXmp)
        && m.made("im.png", "convert", {m.path("exiftool.jpg"), "OUT"}, xmpWhole)
        && m.made("im.webp", "convert", {m.path("exiftool.jpg"), "OUT"})
        && m.made("im-large.png", "convert", {m.path("large.jpg"), "OUT"}, xmpWhole)
        && m.made("im-large.webp", "convert", {m.path("large.jpg"), "OUT"})
        && m.made("vips.png", "vips", {"copy", m.path("exiftool.jpg"), "OUT"}, xmpWhole)
        && m.made("vips.webp", "vips", {"copy", m.path("exiftool.jpg"), "OUT"})
        && m.exiv2("exiv2.png", "drawn.png", exifGps, true)
        && m.exiv2("exiv2.jpg", "drawn.jpg", exifGps, true)
        && m.exiv2("exiv2-plain.png", "drawn.png", {"set Exif.Image.Make Quorbel"}, false)
        && m.made("pillow.jpg", kPython,
            {"-c", kPillowScript, "gps", m.path("drawn.png"), m.path("pillow.png"),
                m.path("pillow.webp"), "OUT"})
        && m.assembled({"pillow.png", "Pillow", true, {}, false, {}, {}})
        && m.assembled({"pillow.webp", "Pillow", true, {}, false, {}, {}})
        && m.made("pillow-plain.png", kPython,
            {"-c", kPillowScript, "plain", m.path("drawn.png"), "OUT"}, {}, false)
        && run("convert", {m.path("drawn.png"), m.path("drawn.tif")})
        && run("convert", {m.path("drawn.png"), m.path("drawn.gif")})
        && m.tagged("places.jpg", "drawn.jpg", kCamera + placeNames())
        && m.tagged("places.tif", "drawn.tif", kCamera + placeNames())
        && m.tagged("xmp.gif", "drawn.gif", kXmp);
}

} // namespace

// On failure the list keeps the entries added so far, so it is complete only when this returns
// true.
bool makeAll(const QString &folder, QVector<Photo> *photos)
{
    Maker m(folder, photos);
    return makePrograms(m) && m.assembled(gpsJpeg(folder, "gps.jpg"))
        && m.assembled(mpfJpeg(folder, "mpf.jpg"))
        && m.assembled(thumbnailJpeg(folder, "thumbnail.jpg"))
        && m.assembled(subIfdGpsJpeg(folder, "subifd.jpg"))
        && m.assembled(extendedXmpJpeg(folder, "extended-xmp.jpg"))
        && m.assembled(defaultNamespaceJpeg(folder, "default-namespace.jpg"))
        && m.assembled(djiJpeg(folder, "dji.jpg"))
        && m.assembled(whitespaceXmpJpeg(folder, "whitespace-xmp.jpg"))
        && m.assembled(animatedWebp(folder, "animated.webp"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        qWarning("cannot write %s", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both output channels are merged so that the warning can show the program's error text.
// waitForFinished() is also false when the program could not start, which ends in the same
// warning.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(kRunLimitMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(kRunLimitMs);
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(' ').left(300)),
            process.readAll().left(2000).constData());
        return false;
    }
    return true;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    // The lowest byte goes last: 0x01020304 becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        b[3 - i] = char(v >> (8 * i));
    return b;
}

// The length field counts its own two bytes but not the marker, so a payload of 100 bytes gets the
// length 00 66. Two bytes reach 65535, so `payload` may have at most 65533 bytes.
QByteArray jpegSegment(uchar marker, const QByteArray &payload)
{
    QByteArray s("\xff", 1);
    s += char(marker);
    s += char((payload.size() + 2) >> 8);
    s += char((payload.size() + 2) & 0xff);
    return s + payload;
}

QByteArray withSegments(const QByteArray &jpeg, const QList<QByteArray> &segments)
{
    QByteArray out = jpeg.left(2);
    for (const QByteArray &s : segments)
        out += s;
    return out + jpeg.mid(2);
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The CRC covers type and data but not the length, while the length counts the data alone.
    const QByteArray body = type + data;
    const uLong crc
        = crc32(0L, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()));
    return be32(quint32(data.size())) + body + be32(quint32(crc));
}

QByteArray withChunk(const QByteArray &png, const QByteArray &chunk, bool early)
{
    // 8 bytes of signature and 25 of IHDR (length 4, type 4, data 13, CRC 4) put the early place
    // at 33. Otherwise the search from the end finds the type of the closing chunk, and 4 bytes
    // before it is the length field, where that chunk starts.
    const int at = early ? 8 + 25 : png.lastIndexOf("IEND") - 4;
    return png.left(at) + chunk + png.mid(at);
}

QByteArray plainJpeg(const QString &folder)
{
    const QString png = QDir(folder).filePath(QStringLiteral("plain-drawn.png"));
    const QString jpeg = QDir(folder).filePath(QStringLiteral("plain-drawn.jpg"));
    if (!QFile::exists(jpeg)
        && (!drawPng(png, 96, 64) || !run(QStringLiteral("convert"), {png, "-strip", jpeg})))
        return QByteArray();
    return readFile(jpeg);
}

QByteArray plainPng(const QString &folder)
{
    // Shares plain-drawn.png with plainJpeg(). The || binds tighter than the ?:, so the picture is
    // drawn only if it is missing and is read in either case.
    const QString png = QDir(folder).filePath(QStringLiteral("plain-drawn.png"));
    return QFile::exists(png) || drawPng(png, 96, 64) ? readFile(png) : QByteArray();
}

} // namespace LocationPhotos
