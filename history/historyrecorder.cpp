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
    // The bound is on a stall, not on the whole: each entry written gives the rest `msecs` more.
    while ((!m_queue.isEmpty() || m_busy > 0) && isRunning()) {
        if (m_changed.wait_for(lock, std::chrono::milliseconds(msecs)) == std::cv_status::timeout)
            break;
    }
    return m_lost + m_queue.size() + m_busy;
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
        if (!id)
            ++m_lost;
        m_changed.notify_all();
    }
}
