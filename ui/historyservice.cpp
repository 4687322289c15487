#include "historyservice.h"

#include "history/historystore.h"
#include "upload/trace.h"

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
        if (!opened) {
            opened = std::make_unique<HistoryStore>(path);
            if (!opened->open())
                failure = opened->errorText();
        }
        *why = failure;
        return failure.isEmpty() ? opened.get() : nullptr;
    }

private:
    QString path;
    std::unique_ptr<HistoryStore> opened;
    QString failure;
};

Worker *startWorker(QThread &thread, const QString &path)
{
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
    qRegisterMetaType<HistoryEntry>();
    qRegisterMetaType<QVector<HistoryEntry>>();
    // Named as the signals spell it; qint64 alone would register as qlonglong.
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    reader = startWorker(readThread, databasePath);
}

HistoryService::~HistoryService()
{
    readThread.quit();
    readThread.wait();
}

void HistoryService::requestPage(int ticket, const QString &filter, qint64 beforeId, int limit)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ticket, filter, beforeId, limit] {
        QString why;
        HistoryStore *store = worker->store(&why);
        if (!store) {
            emit unavailable(why);
            emit page(ticket, {}, true);
            return;
        }
        HistoryQuery query;
        query.text = filter;
        const QVector<HistoryEntry> entries = store->pageBefore(query, beforeId, limit);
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

void HistoryService::forget(const QVector<qint64> &ids)
{
    auto *worker = static_cast<Worker *>(reader);
    QMetaObject::invokeMethod(worker, [this, worker, ids] {
        QString why;
        HistoryStore *store = worker->store(&why);
        if (!store || store->forget(ids) < 0) {
            traceLine(
                QStringLiteral("无法从上传记录中删除: ") + (store ? store->errorText() : why));
            return;
        }
        emit forgotten(ids);
    });
}
