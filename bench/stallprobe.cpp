/*
 * Times the gaps between ticks of a 1 ms timer, and the CPU time the thread used in each. start()
 * sets the first reference point, and each tick() closes one gap and opens the next.
 */
#include "stallprobe.h"

#include <algorithm>

#include <time.h>

namespace {

// CPU time of the calling thread (POSIX; the benchmarks run on Linux).
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

StallProbe::StallProbe()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
}

void StallProbe::start()
{
    longestMs = 0;
    longestCpuMs = 0;
    mostCpuMs = 0;
    clock.start();
    last = 0;
    lastCpu = threadCpuMs();
    timer.start();
}

double StallProbe::stop()
{
    // Closes the gap still open, so a stall lasting up to this call counts.
    tick();
    timer.stop();
    return longestMs;
}

void StallProbe::tick()
{
    const double now = double(clock.nsecsElapsed()) / 1e6;
    const double cpu = threadCpuMs();
    // After gaps of 30 ms (5 ms CPU) and 20 ms (18 ms CPU), longestCpuMs is 5 but mostCpuMs is 18.
    if (now - last > longestMs) {
        longestMs = now - last;
        longestCpuMs = cpu - lastCpu;
    }
    mostCpuMs = std::max(mostCpuMs, cpu - lastCpu);
    last = now;
    lastCpu = cpu;
}
