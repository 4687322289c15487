#ifndef HISTORYSERVICE_H
#define HISTORYSERVICE_H

#include "history/historyentry.h"
#include "historychanges.h"
#include "upload/relayendpoint.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class HistoryStore;

// The history window's way to the record: every call returns at once and its answer comes
// back as a signal, so the GUI thread never waits on the database or the network. Reads and
// removals run on one thread, checks and uploads (which take seconds) on another, each with
// a connection of its own.
class HistoryService : public QObject
{
    Q_OBJECT

public:
    explicit HistoryService(const QString &databasePath, QObject *parent = nullptr);
    // Stops a check or an upload in flight and waits for both threads.
    ~HistoryService() override;

    // Where later uploads go, and the authority a link check trusts beside the system's: the
    // build's relay, except in tests.
    void setRelay(const RelayEndpoint &relay) { this->relay = relay; }

    // Up to `limit` entries older than `beforeId` (0: the newest) whose name, path or link
    // holds `filter`; answered by page() with the same ticket.
    void requestPage(int ticket, const QString &filter, qint64 beforeId, int limit);
    // The entries recorded after `afterId`; answered by newer().
    void requestNewer(int ticket, const QString &filter, qint64 afterId);
    // How the rows `shown` (newest first) differ from the record now, new entries above them
    // included; answered by refreshed(). Unless `force`, nothing is read when no one else
    // has written since the last time asked.
    void requestRefresh(
        int ticket, const QString &filter, const QVector<HistoryMark> &shown, bool force);
    void forget(const QVector<qint64> &ids);
    // Checks the links, `entries` in order; each outcome is stored and reported by checked().
    void check(const QVector<HistoryEntry> &entries);
    // Checks every link in the record.
    void checkAll();
    void cancelCheck() { checkStop = true; }
    // Sends each entry's file again to `host`; reuploaded() for each.
    void reupload(const QVector<HistoryEntry> &entries, const QString &host);

signals:
    void page(int ticket, const QVector<HistoryEntry> &entries, bool complete);
    void newer(int ticket, const QVector<HistoryEntry> &entries);
    void refreshed(int ticket, const HistoryChanges &changes);
    void forgotten(const QVector<qint64> &ids);
    // The entry with its new check state and time.
    void checked(const HistoryEntry &entry);
    void checkProgress(int done, int total);
    void checkFinished();
    // `successor` has id 0 and `why` says why when nothing was sent.
    void reuploaded(qint64 id, const HistoryEntry &successor, const QString &why);
    void reuploadFinished();
    // The record cannot be opened; one line for the window to show.
    void unavailable(const QString &why);

private:
    // On the job thread: checks `entries`, stores and reports each outcome; the progress
    // counts on from `doneBefore` of `total`.
    void checkLinks(HistoryStore &store, const QByteArray &trust,
        const QVector<HistoryEntry> &entries, int doneBefore, int total);

    QString databasePath;
    QThread readThread;
    QThread jobThread;
    QObject *reader = nullptr; // lives on readThread: what runs there
    QObject *jobs = nullptr; // lives on jobThread
    RelayEndpoint relay = RelayEndpoint::build();
    // Set when the window closes: ends an upload in flight. A check also stops on request.
    std::atomic_bool closing {false};
    std::atomic_bool checkStop {false};
};

#endif // HISTORYSERVICE_H
