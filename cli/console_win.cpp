// Platform file: the Windows console's Ctrl+C and close events, and its terminals.
#include "console.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace {

constexpr int kDefaultColumns = 80;
// As a POSIX shell reports SIGINT and SIGTERM, so scripts see the same statuses everywhere.
constexpr int kInterruptStatus = 128 + 2;
constexpr int kTerminateStatus = 128 + 15;

static_assert(std::atomic_bool::is_always_lock_free);
static_assert(std::atomic_int::is_always_lock_free);
std::atomic_bool interrupted {false};
std::atomic_int exitStatus {0};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int status
        = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? kInterruptStatus : kTerminateStatus;
    int expected = 0;
    exitStatus.compare_exchange_strong(expected, status);
    interrupted = true;
    return TRUE;
}

} // namespace

namespace Console {

void guardStandardStreams()
{
    // Sockets and Qt's files are handles here, never C runtime descriptors: nothing can take a
    // closed stream's place.
}

void catchInterrupts()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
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
    return _isatty(_fileno(stderr)) != 0;
}

int stderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return kDefaultColumns;
}

} // namespace Console
