#ifndef PLATFORM_H
#define PLATFORM_H

#include <QtGlobal>

class QFileInfo;
class QWidget;

// What start-up needs of the operating system beyond Qt: POSIX in platform_posix.cpp, nothing
// elsewhere (platform_other.cpp).
namespace Platform {

// SIGTERM, SIGINT and SIGHUP close `window` as its close button does, so that what closing
// cleans up (the paste folder) is cleaned up.
void closeOnSignals(QWidget &window);

// Whether `folder`, named after the process `pid`, is this user's and that process is gone.
bool abandoned(const QFileInfo &folder, qint64 pid);

} // namespace Platform

#endif // PLATFORM_H
