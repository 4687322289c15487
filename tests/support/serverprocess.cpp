/*
 * Polls a child's port until it accepts connections, and ends a child by request first and by
 * force once the limit has passed.
 */
#include "serverprocess.h"

#include "loopbackport.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

// How often a starting server is asked whether it listens yet.
constexpr int kPollMs = 20;

} // namespace

bool waitUntilListening(QProcess &process, int port, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (process.state() == QProcess::Running && timer.elapsed() < limitMs) {
        if (loopbackPortAccepts(port))
            return true;
        // This is the pause between tries, and it lets QProcess notice an exit, so a child that
        // dies early ends the loop.
        process.waitForFinished(kPollMs);
    }
    return false;
}

bool stopProcess(QProcess &process, int limitMs)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.terminate();
    if (process.waitForFinished(limitMs))
        return true;
    process.kill();
    process.waitForFinished(limitMs);
    return false;
}
