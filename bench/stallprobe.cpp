#include "stallprobe.h"

#include <algorithm>

StallProbe::StallProbe()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
}

void StallProbe::start()
{
    longestMs = 0;
    clock.start();
    last = 0;
    timer.start();
}

double StallProbe::stop()
{
    tick();
    timer.stop();
    return longestMs;
}

void StallProbe::tick()
{
    const double now = double(clock.nsecsElapsed()) / 1e6;
    longestMs = std::max(longestMs, now - last);
    last = now;
}
