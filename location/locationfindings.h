#ifndef LOCATIONFINDINGS_H
#define LOCATIONFINDINGS_H

#include "locationscrubber.h"
#include "xmplocation.h"

// What a walk over one file's metadata has found so far.
struct LocationFindings
{
    bool found = false; // some location is in the file
    bool unremovable = false; // and some of it cannot be blanked in place
    QVector<BytePatch> patches;
    QStringList removed;

    void blank(qint64 offset, qint64 length, char fill)
    {
        if (length > 0)
            patches.append({offset, QByteArray(int(length), fill)});
    }

    // Blanks the GPS properties `ranges` of the XMP packet that starts at `offset` of the file.
    void blankXmp(const QVector<XmpLocation::Range> &ranges, qint64 offset)
    {
        for (const XmpLocation::Range &r : ranges)
            blank(offset + r.start, r.length, ' ');
        if (!ranges.isEmpty()) {
            found = true;
            removed.append(QStringLiteral("XMP GPS (%1)").arg(ranges.size()));
        }
    }
};

#endif // LOCATIONFINDINGS_H
