// Platform file: POSIX signals and processes. Nothing else in the code base calls them.
#include "platform.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The handler only writes the signal's number; the window closes on the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

void Platform::closeOnSignals(QWidget &window)
{
    if (signalPipe[0] >= 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) == 1)
            window.close();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second signal ends the process as it would have without us, should closing hang.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

bool Platform::abandoned(const QFileInfo &folder, qint64 pid)
{
    if (folder.ownerId() != ::getuid() || pid <= 0 || pid != qint64(pid_t(pid)))
        return false;
    // Another user's process with that id answers EPERM: it runs.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
