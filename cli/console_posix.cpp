// Platform file: POSIX signals and terminals.
#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kDefaultColumns = 80;

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic_bool::is_always_lock_free);
static_assert(std::atomic_int::is_always_lock_free);
std::atomic_bool interrupted {false};
std::atomic_int exitStatus {0};

extern "C" void onSignal(int signal)
{
    int expected = 0;
    exitStatus.compare_exchange_strong(expected, 128 + signal);
    interrupted = true;
}

} // namespace

namespace Console {

void guardStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Read-only, so that a write to a closed stdout fails as it would have (EBADF).
        const int standIn = open("/dev/null", O_RDONLY);
        if (standIn >= 0 && standIn != fd) {
            dup2(standIn, fd);
            close(standIn);
        }
    }
}

void catchInterrupts()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so that a line being written when the signal comes is still written whole.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const std::atomic_bool &interruptFlag()
{
    return interrupted;
}

int interruptExitStatus()
{
    return exitStatus;
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

int stderrColumns()
{
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

} // namespace Console
