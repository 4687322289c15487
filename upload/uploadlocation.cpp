#include "uploadlocation.h"

#include "samefile.h"
#include "trace.h"

#include <QFile>

namespace UploadLocation {

bool patchesFor(QFile &image, const QString &file, QVector<BytePatch> *patches)
{
    // A handle of its own, opened while the sending one is open: reads through the sending
    // QFile, however few, leave it slower for the large reads of the upload. Only while the
    // name still leads to the file being sent: one saved over it meanwhile is another file.
    // Unbuffered, since the walk seeks over payloads that a buffer would read.
    QFile walked(file);
    const bool ownHandle
        = walked.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && isSameFile(walked, image);
    const LocationScrubber::Result location = LocationScrubber::scan(ownHandle ? walked : image);
    if (location.finding == LocationScrubber::Finding::NotRemovable
        || location.finding == LocationScrubber::Finding::Uncertain) {
        traceLine(QStringLiteral("无法去除拍摄位置, 不上传: ") + file
            + (location.doubt.isEmpty()
                    ? QString()
                    : QStringLiteral(" (") + location.doubt + QLatin1Char(')')));
        return false;
    }
    if (location.finding == LocationScrubber::Finding::Removable) {
        *patches = location.patches;
        traceLine(QStringLiteral("已去除拍摄位置: ") + file + QStringLiteral(" (")
            + location.removed.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return true;
}

} // namespace UploadLocation
