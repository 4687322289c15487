#ifndef HISTORYPATHS_H
#define HISTORYPATHS_H

#include <QString>

namespace HistoryPaths {

// $XDG_DATA_HOME/quorbel/history.sqlite (~/.local/share/... without it; the platform's own
// data folder elsewhere).
QString databasePath();

// QUORBEL_HISTORY=off in the environment: nothing is recorded.
bool recordingDisabled();

} // namespace HistoryPaths

#endif // HISTORYPATHS_H
