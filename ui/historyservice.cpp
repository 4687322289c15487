/*
 * Runs the history window's database and network work on two threads, each with a worker object
 * that opens its own store on first use. A public call copies its arguments into a lambda and
 * posts it to one of the workers; the lambda runs there after those posted before it and answers
 * by emitting signals, which Qt queues to receivers on the GUI thread. Checks and uploads share a
 * thread, so an upload asked for during a check waits for its end. Of the service's fields, the
 * lambdas read just the two atomic flags; the relay is copied before posting.
 */
#include "historyservice.h"

#include "history/historystore.h"
#include "reupload/reupload.h"
#include "reupload/uploadrecord.h"
#include "upload/linkchecker.h"
#include "upload/trace.h"
#include "upload/uploadclient.h"

#include <QMetaObject>

namespace {

// What runs on one of the service's threads, and the store it opened there; deleted on that
// thread as it ends, since a connection belongs to its thread.
class Worker : public QObject
{
public:
    explicit Worker(const QString &path) : path(path) { }

    // Opened the first time; nothing when the record cannot be used.
    HistoryStore *store(QString *why)
    {
        // One try only: after a failed open the object stays and `failure` is no longer empty, so
        // later calls return null with the same reason instead of opening again.
        if (!opened) {
            opened = std::make_unique<HistoryStore>(path);
            if (!opened->open())
                failure = opened->errorText();
        }
        *why = failure;
        return failure.isEmpty() ? opened.get() : nullptr;
    }

    // Whether anyone else has committed since the last time asked (or it cannot be told).
    bool changedSinceAsked(HistoryStore &store)
    {
        // The first call has nothing to compare with and counts as changed. Versions 5, 5, 6 give
        // true, false, true.
        const std::optional<qint64> now = store.dataVersion();
        const bool changed = !now || !seenVersion || *now != *seenVersion;
        seenVersion = now;
        return changed;
    }

private:
    QString path;
    std::unique_ptr<HistoryStore> opened;
    QString failure;
    std::optional<qint64> seenVersion;
};

Worker *startWorker(QThread &thread, const QString &path)
{
    // No parent, since Qt does not move an object that has one to another thread.
    auto *worker = new Worker(path);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    return worker;
}

} // namespace

HistoryService::HistoryService(const QString &databasePath, QObject *parent)
    : QObject(parent), databasePath(databasePath)
{
    // Queued signals copy their arguments, so these types are registered before any worker can
    // emit one.
    qRegisterMetaType<HistoryEntry>();
    qRegisterMetaType<QVector<HistoryEntry>>();
    qRegisterMetaType<HistoryChanges>();
    // Named as the signals spell it; qint64 alone would register as qlonglong.
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    reader = startWorker(readThread, databasePath);
    jobs = startWorker(jobThread, databasePath);
}

HistoryService::~HistoryService()
{
    // Set before the waiting: quit() takes effect only once the running lambda returns, and a long
    // check or upload returns early only by seeing its flag.
    closing = true;
    checkStop = true;
    for (QThread *thread : {&readThread, &jobThread}) {
        thread->quit();
        thread->wait();
    }
}

void HistoryService::requestPage(int ticket, const QString &filter, qint64 beforeId, int limit)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ticket, filter, beforeId, limit] {
        QString why;
        HistoryStore *store = worker->store(&why);
        if (!store) {
            emit unavailable(why);
            // Answered even on failure, as a last and empty page, so the ticket is settled and no
            // further page is expected.
            emit page(ticket, {}, true);
            return;
        }
        HistoryQuery query;
        query.text = filter;
        const QVector<HistoryEntry> entries = store->pageBefore(query, beforeId, limit);
        // A short page is the last. Of 200 asked for, 137 end the list; exactly 200 do not, and if
        // nothing is left the next request gets 0 and ends it.
        emit page(ticket, entries, entries.size() < limit);
    });
}

void HistoryService::requestNewer(int ticket, const QString &filter, qint64 afterId)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ticket, filter, afterId] {
        QString why;
        HistoryStore *store = worker->store(&why);
        HistoryQuery query;
        query.text = filter;
        emit newer(ticket, store ? store->pageAfter(query, afterId) : QVector<HistoryEntry>());
    });
}

void HistoryService::requestRefresh(
    int ticket, const QString &filter, const QVector<HistoryMark> &shown, bool force)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ticket, filter, shown, force] {
        QString why;
        HistoryStore *store = worker->store(&why);
        // Asked before the rows are read: what is committed meanwhile shows the next time.
        if (!store || (!worker->changedSinceAsked(*store) && !force)) {
            // The version is asked before `force` is looked at, so a forced refresh also notes it
            // and the next unforced one does not read the same commits again.
            emit refreshed(ticket, HistoryChanges());
            return;
        }
        HistoryQuery query;
        query.text = filter;
        // pageAfter() leaves out the id it is given, so one less keeps the oldest shown row in the
        // comparison: rows 90 to 41 are read from after 40.
        const qint64 oldest = shown.isEmpty() ? 0 : shown.last().id - 1;
        emit refreshed(ticket, HistoryChanges::between(shown, store->pageAfter(query, oldest)));
    });
}

void HistoryService::forget(const QVector<qint64> &ids)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ids] {
        QString why;
        HistoryStore *store = worker->store(&why);
        // A negative result is a failure: nothing is announced then, and the rows stay in view.
        if (!store || store->forget(ids) < 0) {
            traceLine(
                QStringLiteral("无法从上传记录中删除: ") + (store ? store->errorText() : why));
            return;
        }
        emit forgotten(ids);
    });
}

void HistoryService::check(const QVector<HistoryEntry> &entries)
{
    // Cleared here rather than in the lambda, which would wipe out a cancelCheck() made before it
    // starts.
    checkStop = false;
    auto *worker = static_cast<Worker *>(jobs);
    const QByteArray trust = relay.pinnedCaPem;
    QMetaObject::invokeMethod(worker, [this, worker, entries, trust] {
        QString why;
        if (HistoryStore *store = worker->store(&why))
            checkLinks(*store, trust, entries, 0, entries.size());
        else
            emit unavailable(why);
        emit checkFinished();
    });
}

void HistoryService::checkAll()
{
    checkStop = false;
    auto *worker = static_cast<Worker *>(jobs);
    const QByteArray trust = relay.pinnedCaPem;
    QMetaObject::invokeMethod(worker, [this, worker, trust] {
        // A slice at a time, so the whole record is never in memory at once.
        constexpr int kSlice = 1000;
        QString why;
        HistoryStore *store = worker->store(&why);
        if (!store)
            emit unavailable(why);
        const int total = store ? int(store->count({})) : 0;
        int done = 0;
        qint64 before = 0;
        // Without a store the loop is skipped and the end still reported. Stopping is looked at
        // between slices here, and within one by the checker.
        while (store && !checkStop) {
            const QVector<HistoryEntry> slice = store->pageBefore({}, before, kSlice);
            if (slice.isEmpty())
                break;
            checkLinks(*store, trust, slice, done, total);
            done += slice.size();
            // Going on from the last id, not from a count, keeps the place when rows are removed
            // meanwhile. 2500 entries come as 1000, 1000 and 500, and an empty slice ends the
            // loop.
            before = slice.last().id;
        }
        emit checkFinished();
    });
}

void HistoryService::checkLinks(HistoryStore &store, const QByteArray &trust,
    const QVector<HistoryEntry> &entries, int doneBefore, int total)
{
    // Built in the order of `entries`, since an outcome names its target only by index.
    QVector<LinkChecker::Target> targets;
    targets.reserve(entries.size());
    for (const HistoryEntry &entry : entries)
        targets.append({entry.link, entry.size});
    int done = doneBefore;
    emit checkProgress(done, total);
    const LinkChecker checker(trust);
    checker.check(
        targets,
        [&](const LinkChecker::Outcome &outcome) {
            HistoryEntry entry = entries.at(outcome.index);
            entry.check = UploadRecord::stateOf(outcome.verdict);
            entry.checkedAt = QDateTime::currentDateTimeUtc();
            if (!store.setCheck(entry.id, entry.check, entry.checkedAt))
                traceLine(QStringLiteral("无法记下检查结果: ") + store.errorText());
            emit checked(entry);
            emit checkProgress(++done, total);
        },
        &checkStop);
}

void HistoryService::reupload(const QVector<HistoryEntry> &entries, const QString &host)
{
    auto *worker = static_cast<Worker *>(jobs);
    const RelayEndpoint to = relay;
    QMetaObject::invokeMethod(worker, [this, worker, entries, host, to] {
        QString why;
        HistoryStore *store = worker->store(&why);
        // Watches `closing`, not `checkStop`, so cancelling a check leaves uploads alone.
        UploadClient client(to, &closing);
        for (const HistoryEntry &old : entries) {
            if (closing)
                break;
            if (!store) {
                // Without a store each entry still gets its own answer, with the reason the open
                // failed.
                emit reuploaded(old.id, HistoryEntry(), why);
                continue;
            }
            const ReuploadResult result
                = Reupload::run(old, host, client, *store, QStringLiteral("quorbel"));
            emit reuploaded(
                old.id, result.succeeded() ? result.entry : HistoryEntry(), result.chineseReason());
        }
        emit reuploadFinished();
    });
}
