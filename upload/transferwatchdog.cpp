#include "transferwatchdog.h"

namespace {

// How often the send rate is sampled; bounds the samples kept for one rate window.
constexpr std::chrono::milliseconds kRateSampleInterval {250};

} // namespace

TransferWatchdog::TransferWatchdog(const UploadLimits &limits) : m_limits(limits) { }

void TransferWatchdog::start(Clock::time_point now)
{
    enter(Phase::Connect, now);
    m_lastSent = 0;
    m_lastReceived = 0;
}

UploadFailure TransferWatchdog::check(
    qint64 sent, qint64 total, qint64 received, Clock::time_point now)
{
    // A rewind (the body sent again on a fresh connection) starts the send over.
    if (m_phase == Phase::Connect || sent < m_lastSent)
        enter(Phase::Send, now);
    if (m_phase == Phase::Send && sent >= total)
        enter(Phase::Reply, now);
    if (sent != m_lastSent || received != m_lastReceived)
        m_lastMoved = now;
    m_lastSent = sent;
    m_lastReceived = received;
    return m_phase == Phase::Reply ? replyBound(now) : sendBounds(now);
}

void TransferWatchdog::enter(Phase next, Clock::time_point now)
{
    m_phase = next;
    m_phaseStarted = now;
    m_lastMoved = now;
    m_samples.clear();
}

// Once the socket holds the whole body the relay may still be reading it: only the reply bound
// counts from here, however long nothing moves.
UploadFailure TransferWatchdog::replyBound(Clock::time_point now) const
{
    return now - m_phaseStarted > m_limits.reply ? UploadFailure::ReplyTooSlow
                                                 : UploadFailure::None;
}

UploadFailure TransferWatchdog::sendBounds(Clock::time_point now)
{
    if (now - m_lastMoved >= m_limits.inactivity)
        return UploadFailure::Stalled;
    if (m_samples.empty() || now - m_samples.back().first >= kRateSampleInterval)
        m_samples.emplace_back(now, m_lastSent);
    // Keep the newest sample that is at least one window old as the reference.
    const Clock::time_point windowStart = now - m_limits.sendRateWindow;
    while (m_samples.size() >= 2 && m_samples[1].first <= windowStart)
        m_samples.pop_front();
    if (now - m_phaseStarted < m_limits.sendRateWindow || m_samples.front().first > windowStart)
        return UploadFailure::None;
    const double seconds = std::chrono::duration<double>(now - m_samples.front().first).count();
    const double moved = double(m_lastSent - m_samples.front().second);
    return moved < double(m_limits.minSendBytesPerSecond) * seconds ? UploadFailure::SendTooSlow
                                                                    : UploadFailure::None;
}
