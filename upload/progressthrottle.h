#ifndef PROGRESSTHROTTLE_H
#define PROGRESSTHROTTLE_H

#include <QtGlobal>

#include <chrono>

// Lets a progress report through at most every `interval`, and only when its percentage moved.
class ProgressThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval {100};

    explicit ProgressThrottle(std::chrono::milliseconds interval = kInterval) : m_interval(interval)
    { }

    // Percent of `total` that `sent` is, 0 to 100; 0 while the total is unknown.
    static int percent(qint64 sent, qint64 total);

    // Whether to report now; a report let through becomes the new reference.
    bool admit(qint64 sent, qint64 total, Clock::time_point now = Clock::now());
    void reset();

private:
    std::chrono::milliseconds m_interval;
    int m_lastPercent = -1;
    Clock::time_point m_lastTime;
};

#endif // PROGRESSTHROTTLE_H
