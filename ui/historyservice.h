#ifndef HISTORYSERVICE_H
#define HISTORYSERVICE_H

#include "history/historyentry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

// The history window's way to the record: every call returns at once and its answer comes
// back as a signal, so the GUI thread never waits on the database. Reads and removals run on
// a thread with a connection of its own.
class HistoryService : public QObject
{
    Q_OBJECT

public:
    explicit HistoryService(const QString &databasePath, QObject *parent = nullptr);
    // Waits for the thread.
    ~HistoryService() override;

    // Up to `limit` entries older than `beforeId` (0: the newest) whose name, path or link
    // holds `filter`; answered by page() with the same ticket.
    void requestPage(int ticket, const QString &filter, qint64 beforeId, int limit);
    // The entries recorded after `afterId`; answered by newer().
    void requestNewer(int ticket, const QString &filter, qint64 afterId);
    void forget(const QVector<qint64> &ids);

signals:
    void page(int ticket, const QVector<HistoryEntry> &entries, bool complete);
    void newer(int ticket, const QVector<HistoryEntry> &entries);
    void forgotten(const QVector<qint64> &ids);
    // The record cannot be opened; one line for the window to show.
    void unavailable(const QString &why);

private:
    QString databasePath;
    QThread readThread;
    QObject *reader = nullptr; // lives on readThread: what runs there
};

#endif // HISTORYSERVICE_H
