#include "historyrecorder.h"

#include "historypaths.h"
#include "historystore.h"

#include <chrono>

HistoryRecorder::HistoryRecorder(
    const QString &databasePath, const QString &program, QObject *parent, int busyTimeoutMs)
    : QThread(parent)
    , m_path(databasePath)
    , m_program(program)
    , m_busyTimeoutMs(busyTimeoutMs)
    , m_off(HistoryPaths::recordingDisabled())
{
    qRegisterMetaType<HistoryEntry>();
    if (!m_off)
        start();
}

HistoryRecorder::~HistoryRecorder()
{
    finish();
    // A statement in flight ends within the busy timeout; the thread never outlives us.
    wait();
}

void HistoryRecorder::add(const HistoryEntry &entry)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_off || m_closing) {
        ++m_lost;
        return;
    }
    m_queue.enqueue(entry);
    m_changed.notify_all();
}

int HistoryRecorder::finish(int msecs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closing = true;
    m_changed.notify_all();
    // The bound is on a stall, not on the whole: each entry recorded gives the rest `msecs`
    // more. An entry refused is no progress: a history locked for good costs one bound, not a
    // busy timeout for every entry queued.
    const auto bound = std::chrono::milliseconds(msecs);
    auto deadline = std::chrono::steady_clock::now() + bound;
    int recorded = m_recorded;
    while ((!m_queue.isEmpty() || m_busy > 0) && isRunning()) {
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
        if (m_recorded != recorded) {
            recorded = m_recorded;
            deadline = std::chrono::steady_clock::now() + bound;
        }
    }
    const int unrecorded = m_lost + m_queue.size() + m_busy;
    // What is still queued is given up, so that the thread ends with the statement in flight.
    m_lost += m_queue.size();
    m_queue.clear();
    return unrecorded;
}

void HistoryRecorder::run()
{
    HistoryStore store(m_path, m_busyTimeoutMs);
    bool reported = false;
    bool movedReported = false;
    for (;;) {
        HistoryEntry entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (m_queue.isEmpty() && !m_closing)
                m_changed.wait(lock);
            if (m_queue.isEmpty())
                return;
            entry = m_queue.dequeue();
            ++m_busy;
        }
        if (entry.program.isEmpty())
            entry.program = m_program;
        // Opened again after a failure: a lock may be gone, a full disk freed.
        std::optional<qint64> id;
        if (store.open())
            id = store.record(entry);
        if (!store.movedAsideTo().isEmpty() && !movedReported) {
            movedReported = true;
            emit problem(QStringLiteral("history database was corrupt; moved aside to ")
                + store.movedAsideTo() + QStringLiteral(" and begun anew"));
        }
        if (id) {
            entry.id = *id;
            reported = false;
            emit recorded(entry);
        } else if (!reported) {
            reported = true;
            emit problem(QStringLiteral("upload not recorded in the history (") + store.path()
                + QStringLiteral("): ") + store.errorText());
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        --m_busy;
        if (id)
            ++m_recorded;
        else
            ++m_lost;
        m_changed.notify_all();
    }
}
