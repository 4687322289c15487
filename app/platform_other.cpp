// Platform file for systems without POSIX signals: nothing to catch, and no folder is taken
// for abandoned.
#include "platform.h"

void Platform::closeOnSignals(QWidget &) { }

bool Platform::abandoned(const QFileInfo &, qint64)
{
    return false;
}
