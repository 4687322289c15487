#ifndef STALLPROBE_H
#define STALLPROBE_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// The longest time the GUI thread's event loop could not answer: the longest gap between ticks
// of a 1 ms timer on this thread. Beside it, how much of a gap the thread itself ran: a gap it
// spent waiting for a core is the machine's load, one it spent running is the program's work.
class StallProbe
{
public:
    StallProbe();
    void start();
    // The longest gap since start(), in milliseconds.
    double stop();
    // Of the longest gap, the time this thread ran; and the most it ran in any one gap.
    double longestRanMs() const { return longestCpuMs; }
    double mostRanMs() const { return mostCpuMs; }

private:
    void tick();

    QTimer timer;
    QElapsedTimer clock;
    double last = 0;
    double lastCpu = 0;
    double longestMs = 0;
    double longestCpuMs = 0;
    double mostCpuMs = 0;
};

// Runs the event loop until `done` holds; never sleeps, unlike QTest::qWaitFor, whose pauses
// would count as stalls.
template<typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// A figure's verdict beside its target.
inline const char *verdict(bool ok)
{
    return ok ? "ok" : "OVER TARGET";
}

#endif // STALLPROBE_H
