#ifndef LOCATIONFINDINGS_H
#define LOCATIONFINDINGS_H

#include "locationscrubber.h"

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
};

#endif // LOCATIONFINDINGS_H
