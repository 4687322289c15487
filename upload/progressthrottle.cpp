/*
 * Computes whole percentages and holds back reports that repeat the last one or follow it too
 * closely.
 */
#include "progressthrottle.h"

int ProgressThrottle::percent(qint64 sent, qint64 total)
{
    if (total <= 0 || sent <= 0)
        return 0;
    if (sent >= total)
        return 100;
    // Rounds down: 999 of 1000 gives 99.
    return int(sent * 100 / total);
}

bool ProgressThrottle::admit(qint64 sent, qint64 total, Clock::time_point now)
{
    const int p = percent(sent, total);
    if (p == m_lastPercent)
        return false;
    // At -1 nothing has been reported since reset(), so the time test is skipped.
    if (m_lastPercent >= 0 && now - m_lastTime < m_interval)
        return false;
    m_lastPercent = p;
    m_lastTime = now;
    return true;
}

void ProgressThrottle::reset()
{
    m_lastPercent = -1;
    m_lastTime = Clock::time_point();
}
