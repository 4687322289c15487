/*
 * Builds the database path under the user's data folder, creating nothing, and reads the
 * environment's switch without regard to case.
 */
#include "historypaths.h"

#include <QStandardPaths>

namespace HistoryPaths {

QString databasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quorbel/history.sqlite");
}

bool recordingDisabled()
{
    return qEnvironmentVariable("QUORBEL_HISTORY")
               .compare(QLatin1String("off"), Qt::CaseInsensitive)
        == 0;
}

} // namespace HistoryPaths
