#ifndef HISTORYRECORDER_H
#define HISTORYRECORDER_H

#include "historyentry.h"
#include "historystore.h"

#include <QQueue>
#include <QThread>

#include <condition_variable>
#include <mutex>

// Writes entries to the history on a thread of its own, so no caller ever waits on the
// database: add() only queues. A database that cannot be opened or written costs the entries
// it refused and one problem() report, never an upload.
class HistoryRecorder : public QThread
{
    Q_OBJECT

public:
    // `program` names the sender in every entry that names none. Nothing is opened until the
    // first entry comes. With QUORBEL_HISTORY=off every entry is dropped. Each write waits for
    // a lock `busyTimeoutMs` at most (HistoryStore's).
    explicit HistoryRecorder(const QString &databasePath, const QString &program,
        QObject *parent = nullptr, int busyTimeoutMs = HistoryStore::kBusyTimeoutMs);
    // Waits for what is queued, at most finish()'s default.
    ~HistoryRecorder() override;

    // Thread-safe, never blocks.
    void add(const HistoryEntry &entry);

    // Takes no more entries and waits until those queued are written, as long as one is recorded
    // at least every `msecs`; what is still queued then is given up. The number of entries that
    // were not recorded, ever (refused, or given up, or still being written).
    int finish(int msecs = kFinishMs);

    // A locked database fails its statement after the busy timeout; give it one chance.
    static constexpr int kFinishMs = 6000;

signals:
    // On the recorder's thread (queued to receivers elsewhere): the entry with its id.
    void recorded(const HistoryEntry &entry);
    // One line, in English, the first time an entry cannot be recorded (and again only after
    // one was recorded since).
    void problem(const QString &text);

protected:
    void run() override;

private:
    const QString m_path;
    const QString m_program;
    const int m_busyTimeoutMs;
    const bool m_off;
    // The standard library's, on pthreads, whose hand-over ThreadSanitizer follows; QWaitCondition
    // hands the mutex over inside Qt, where an uninstrumented Qt hides it.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QQueue<HistoryEntry> m_queue;
    bool m_closing = false;
    int m_busy = 0; // entries taken and not yet written
    int m_recorded = 0;
    int m_lost = 0;
};

#endif // HISTORYRECORDER_H
