#ifndef STALLPROBE_H
#define STALLPROBE_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// The longest time the GUI thread's event loop could not answer: the longest gap between ticks
// of a 1 ms timer on this thread.
class StallProbe
{
public:
    StallProbe();
    void start();
    // The longest gap since start(), in milliseconds.
    double stop();

private:
    void tick();

    QTimer timer;
    QElapsedTimer clock;
    double last = 0;
    double longestMs = 0;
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
