#ifndef TRANSFERWATCHDOG_H
#define TRANSFERWATCHDOG_H

#include "uploadfailure.h"
#include "uploadlimits.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <utility>

// Holds one request to the bound of its phase: curl's connect limit until the body starts,
// inactivity and the send rate while the body goes, the reply bound once the socket has taken
// all of it. Fed from curl's progress callback.
class TransferWatchdog
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Connect, Send, Reply };

    explicit TransferWatchdog(const UploadLimits &limits = UploadLimits());

    // A new request, connecting.
    void start(Clock::time_point now);
    // Body bytes sent of `total` and reply bytes received so far: the bound that was broken,
    // or None.
    UploadFailure check(qint64 sent, qint64 total, qint64 received, Clock::time_point now);
    Phase phase() const { return m_phase; }

private:
    void enter(Phase next, Clock::time_point now);
    UploadFailure replyBound(Clock::time_point now) const;
    UploadFailure sendBounds(Clock::time_point now);

    UploadLimits m_limits;
    Phase m_phase = Phase::Connect;
    Clock::time_point m_phaseStarted;
    Clock::time_point m_lastMoved;
    qint64 m_lastSent = 0;
    qint64 m_lastReceived = 0;
    std::deque<std::pair<Clock::time_point, qint64>> m_samples;
};

#endif // TRANSFERWATCHDOG_H
