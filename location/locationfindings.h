#ifndef LOCATIONFINDINGS_H
#define LOCATIONFINDINGS_H

#include "locationscrubber.h"
#include "xmplocation.h"

class BoundedReader;

// What a walk over one file's metadata has found so far.
struct LocationFindings
{
    BoundedReader &reader;
    bool found = false; // some location is in the file
    bool unremovable = false; // and some of it cannot be blanked in place
    QString doubt; // why the walk cannot be sure it saw every place, when it cannot
    QVector<BytePatch> patches;
    QStringList removed;

    explicit LocationFindings(BoundedReader &reader) : reader(reader) { }

    void uncertain(const QString &why)
    {
        if (doubt.isEmpty())
            doubt = why;
    }

    void blank(qint64 offset, qint64 length, char fill)
    {
        if (length > 0)
            patches.append({offset, QByteArray(int(length), fill)});
    }

    // Blanks the location properties `ranges` of the XMP packet that starts at `offset`.
    void blankXmp(const XmpLocation::Ranges &ranges, qint64 offset)
    {
        if (ranges.uncertain)
            uncertain(QStringLiteral("XMP not read whole"));
        for (const XmpLocation::Range &r : ranges.ranges)
            blank(offset + r.start, r.length, ' ');
        if (!ranges.ranges.isEmpty()) {
            found = true;
            removed.append(QStringLiteral("XMP location (%1)").arg(ranges.ranges.size()));
        }
    }
};

#endif // LOCATIONFINDINGS_H
