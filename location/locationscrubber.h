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

// Finds where a photo's metadata carries the place it was taken (the EXIF GPS IFD, XMP's
// exif:GPS* properties) in JPEG, PNG, WebP and TIFF files, and the bytes that blank it in
// place: the file's size and every other byte stay as they are.
class LocationScrubber
{
public:
    // Whatever the file, no more than this is read.
    static constexpr qint64 kMaxReadBytes = 512 * 1024;

    enum class Finding {
        None, // no location found (the metadata may also have been unreadable)
        Removable, // the patches blank every location found
        NotRemovable, // a location is there but cannot be blanked without touching the rest
    };

    struct Result
    {
        Finding finding = Finding::None;
        QVector<BytePatch> patches; // in file order, apart
        QStringList removed; // what the patches blank, for the trace
    };

    // Reads `file`, open for reading, and leaves it at its start.
    static Result scan(QIODevice &file);
    // Puts the patches of a scan into `data`, which holds `length` bytes of the file from
    // `offset` on.
    static void apply(const QVector<BytePatch> &patches, qint64 offset, char *data, qint64 length);
    // Whether an upload of the file at `path` would have a location removed.
    static bool hasLocation(const QString &path);
};

#endif // LOCATIONSCRUBBER_H
