#ifndef UPLOADLOCATION_H
#define UPLOADLOCATION_H

#include "location/locationscrubber.h"

#include <QVector>

class QFile;
class QString;

namespace UploadLocation {

// Finds the location in the very file that is sent (`image`, open; `file` its name), so what is
// patched is what goes out: `*patches` blank it. False when it cannot be removed and nothing
// may be sent.
bool patchesFor(QFile &image, const QString &file, QVector<BytePatch> *patches);

} // namespace UploadLocation

#endif // UPLOADLOCATION_H
