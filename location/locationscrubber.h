#ifndef LOCATIONSCRUBBER_H
#define LOCATIONSCRUBBER_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;

// Bytes that take the place of the file's own at `offset` as the file is sent.
struct BytePatch
{
    qint64 offset = 0;
    QByteArray bytes;
};

// Finds where a photo's metadata says where it was taken (EXIF's GPS IFD, XMP's coordinates
// and place names, IPTC's place names) in JPEG, PNG, WebP, TIFF and GIF files, and the bytes
// that blank it in place: the file's size and every other byte stay as they are. It says
// "nothing found" only when it has read every place in the file where a location can be.
class LocationScrubber
{
public:
    // Bounds on what a hostile file can cost: metadata bytes read, structure headers visited
    // (chunk and segment headers, GIF sub-blocks), containers inside containers (a thumbnail
    // in the EXIF of an MPF image). A file that needs more cannot be sent with its location
    // removed.
    static constexpr qint64 kMaxMetadataBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxHeaders = 1 << 20;
    static constexpr int kMaxDepth = 6;

    enum class Finding {
        None, // the whole structure was read and holds no location
        Removable, // the patches blank every location, and what they leave holds none
        NotRemovable, // a location is there but cannot be blanked without touching the rest
        Uncertain, // the walk could not read every place where a location can be
    };

    struct Result
    {
        Finding finding = Finding::None;
        QVector<BytePatch> patches; // in file order, apart
        QStringList removed; // what the patches blank, for the trace
        QString doubt; // why the walk is not sure, for the trace
    };

    // Reads `file`, open for reading, and leaves it at its start.
    static Result scan(QIODevice &file);
    // Puts the patches of a scan into `data`, which holds `length` bytes of the file from
    // `offset` on.
    static void apply(const QVector<BytePatch> &patches, qint64 offset, char *data, qint64 length);
    // Whether an upload of the file at `path` would have a location to remove (or refuse).
    static bool hasLocation(const QString &path);
};

#endif // LOCATIONSCRUBBER_H
