/*
 * Cuts the store's id span into equal ranges, has worker threads turn each range into text, and
 * hands the texts to the caller from the highest ids down. run() keeps the shared state in a
 * Runner on its stack: workers claim indices from `next` and leave results in `done`, while the
 * calling thread removes them at `taken`. One mutex guards those counters and the map, and one
 * condition variable signals in both directions. A span that fits one slice is read on the calling
 * thread with the caller's own store.
 */
#include "slicedlisting.h"

#include "historystore.h"

#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxThreads = 8;
// Fewer ids than this are not worth a thread's own connection.
constexpr qint64 kMinSliceIds = 4096;
// Several slices a thread, so that a slow slice does not hold the others up for long.
constexpr int kSlicesPerThread = 4;
// How far the threads may run ahead of the oldest slice not yet taken, in slices a thread.
constexpr int kAheadPerThread = 2;

struct Slice
{
    QByteArray text;
    qint64 entries = 0;
};

struct Runner
{
    QString path;
    HistoryQuery query;
    qint64 limit = -1;
    SlicedListing::MakeSlice make;
    qint64 highest = 0;
    qint64 lowest = 0;
    qint64 span = 0;
    int slices = 0;
    int window = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Slice> done;
    int next = 0; // the next slice a thread takes
    int taken = 0; // the next slice handed back
    bool stop = false;
    QString error;

    // toId is one past the slice's top id and fromId its lowest, so neighbouring slices meet
    // without a gap. With ids 1 to 10000 and a span of 4096, slice 0 gets 5905 to 10001, slice 1
    // gets 1809 to 5905, and slice 2 starts at 1, where the clamp to `lowest` holds it.
    HistoryQuery sliceQuery(int index) const
    {
        HistoryQuery q = query;
        q.toId = highest + 1 - qint64(index) * span;
        q.fromId = qMax(lowest, q.toId - span);
        return q;
    }

    // Locks the mutex itself, so a caller must not hold it. Only the first reason is kept.
    void fail(const QString &why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (error.isEmpty())
            error
                = why.isEmpty() ? QStringLiteral("a slice of the listing could not be read") : why;
        stop = true;
        changed.notify_all();
    }

    void work();
};

void Runner::work()
{
    HistoryStore store(path);
    if (!store.open()) {
        fail(store.errorText());
        return;
    }
    for (;;) {
        int index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // With a window of 16 and nothing taken yet, slices 0 to 15 may be started and 16
            // waits until slice 0 was handed over. This bounds how many texts can pile up in
            // `done`.
            changed.wait(lock, [this] { return stop || next >= slices || next < taken + window; });
            if (stop || next >= slices)
                return;
            index = next++;
        }
        Slice slice;
        if (!make(store, sliceQuery(index), limit, &slice.text, &slice.entries)) {
            fail(store.errorText());
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        done.emplace(index, std::move(slice));
        changed.notify_all();
    }
}

} // namespace

namespace SlicedListing {

bool run(HistoryStore &store, const HistoryQuery &query, qint64 limit, const MakeSlice &make,
    const TakeSlice &take, QString *error)
{
    Runner r;
    r.path = store.path();
    r.query = query;
    r.limit = limit;
    r.make = make;
    if (!store.idSpan(&r.lowest, &r.highest)) {
        *error = store.errorText();
        return false;
    }
    if (r.highest < r.lowest)
        return true;
    const int threads = qBound(1, QThread::idealThreadCount(), kMaxThreads);
    const qint64 ids = r.highest - r.lowest + 1;
    r.span
        = qMax(kMinSliceIds, (ids + threads * kSlicesPerThread - 1) / (threads * kSlicesPerThread));
    r.slices = int((ids + r.span - 1) / r.span);
    r.window = threads * kAheadPerThread;
    if (r.slices == 1) {
        Slice only;
        if (!make(store, r.sliceQuery(0), limit, &only.text, &only.entries)) {
            r.fail(store.errorText());
            *error = r.error;
            return false;
        }
        take(only.text, only.entries);
        return true;
    }

    std::vector<std::thread> workers;
    for (int n = 0; n < qMin(threads, r.slices); ++n)
        workers.emplace_back([&r] { r.work(); });
    qint64 entries = 0;
    for (bool more = true; more;) {
        Slice slice;
        {
            std::unique_lock<std::mutex> lock(r.mutex);
            // A thread stops the others only when its slice failed: nothing after it is taken.
            r.changed.wait(lock, [&r] { return r.stop || r.done.count(r.taken) > 0; });
            if (r.stop)
                break;
            const auto it = r.done.find(r.taken);
            slice = std::move(it->second);
            r.done.erase(it);
        }
        entries += slice.entries;
        // Called with the mutex released, so the workers can go on while the caller uses the text.
        more = take(slice.text, slice.entries);
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.taken;
        more = more && r.taken < r.slices && (limit < 0 || entries < limit);
        r.stop = !more;
        r.changed.notify_all();
    }
    // The workers refer to `r` in this stack frame, so they must have ended before it returns;
    // after that `error` can be read without the mutex.
    for (std::thread &worker : workers)
        worker.join();
    *error = r.error;
    return r.error.isEmpty();
}

} // namespace SlicedListing
