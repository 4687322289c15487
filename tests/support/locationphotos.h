#ifndef LOCATIONPHOTOS_H
#define LOCATIONPHOTOS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// Photos with a location, made as the programs that write them in the wild make them
// (exiftool, ImageMagick, libvips, exiv2, Pillow, img2webp and webpmux, all Debian's), and
// files assembled here for the structures those programs do not write. Every picture is drawn
// here. The place each one holds is the same: 48.8584 N 2.2945 E, 35.7 m, and the place names
// below.
namespace LocationPhotos {

extern const char *const kCity;
extern const char *const kSublocation;
extern const char *const kState;
extern const char *const kCountry;

struct ByteSpan
{
    qint64 start = 0;
    qint64 end = 0; // one past
};

struct Photo
{
    QString name; // in the photos' folder
    QString madeBy; // the program or the structure, for messages
    bool located = true;
    // Tags that go with a compressed chunk that held a location and is replaced whole, as
    // wildcards of "Group:Tag" ("XMP-*" for all of XMP).
    QStringList goneWith;
    // Assembled files know their bytes: every byte of `blank` is blank (0x00 or a space) in
    // what is sent, and only those and `free` (a PNG chunk's CRC) may differ from the file.
    bool exact = false;
    QVector<ByteSpan> blank;
    QVector<ByteSpan> free;
};

// Makes every photo in `folder`; false, with a warning, when one cannot be made.
bool makeAll(const QString &folder, QVector<Photo> *photos);

// Assembled files, also for the tests of single faults. `name` in `folder`; an empty name on
// failure.
// A JPEG whose IFD0 leads to a GPS IFD with out-of-line rationals.
Photo gpsJpeg(const QString &folder, const QString &name);
Photo mpfJpeg(const QString &folder, const QString &name);
Photo thumbnailJpeg(const QString &folder, const QString &name);
Photo subIfdGpsJpeg(const QString &folder, const QString &name);
Photo extendedXmpJpeg(const QString &folder, const QString &name);
Photo defaultNamespaceJpeg(const QString &folder, const QString &name);
Photo djiJpeg(const QString &folder, const QString &name);
// An animated WebP (img2webp, 41 frames) with EXIF and XMP after its frames (webpmux); the
// EXIF's last bytes are a GPS value.
Photo animatedWebp(const QString &folder, const QString &name);
// A JPEG whose EXIF thumbnail is a JPEG whose thumbnail is one, `depth` deep, the last with GPS.
QByteArray nestedThumbnails(const QString &folder, int depth);
// A JPEG whose XMP attributes follow a tab, a newline and a carriage return.
Photo whitespaceXmpJpeg(const QString &folder, const QString &name);
// A TIFF whose GPS latitude's value lies inside the XMP packet's GPS attribute: blanking one
// with zeros and the other with spaces cannot both hold.
QString sharedBytesTiff(const QString &folder, const QString &name);

// The pieces the fixtures and the cases that fail closed are made of.
QByteArray plainJpeg(const QString &folder); // a small drawn JPEG without metadata
QByteArray plainPng(const QString &folder);
QByteArray be32(quint32 v); // four big-endian bytes
QByteArray jpegSegment(uchar marker, const QByteArray &payload);
// `jpeg` with `segments` (whole, markers included) right after its SOI.
QByteArray withSegments(const QByteArray &jpeg, const QList<QByteArray> &segments);
QByteArray pngChunk(const QByteArray &type, const QByteArray &data);
// `png` with `chunk` (whole) before its IEND, or right after IHDR when `early`.
QByteArray withChunk(const QByteArray &png, const QByteArray &chunk, bool early = false);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// Runs `program` (bounded); false, with a warning, when it fails.
bool run(const QString &program, const QStringList &arguments);

} // namespace LocationPhotos

#endif // LOCATIONPHOTOS_H
