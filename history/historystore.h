#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include "historyentry.h"
#include "historyquery.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

// The history database: one SQLite connection of its own, to be used only on the thread that
// opened it (every thread opens a store of its own). Every statement is prepared with bound
// values. Nothing here waits longer than the busy timeout.
class HistoryStore
{
public:
    // How long a statement waits for another process's write lock before it fails.
    static constexpr int kBusyTimeoutMs = 5000;
    // The schema this build writes; older files are migrated forward when opened.
    static constexpr int kSchemaVersion = 2;

    // Each statement waits `busyTimeoutMs` at most for another process's write lock.
    explicit HistoryStore(const QString &path, int busyTimeoutMs = kBusyTimeoutMs);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens or creates the file (its folder 0700, the file 0600) and brings its schema up to
    // date. A file that is not a database, or is corrupt, is moved aside as
    // history.sqlite.corrupt-YYYYMMDD-HHMMSS and a new one begun. False with errorText() set
    // when it cannot be used (read-only, full, locked, of a newer version).
    bool open();
    bool isOpen() const;
    QString path() const;
    // The last failure, in English, for one diagnostic line.
    QString errorText() const;
    // Where open() moved a corrupt file; empty when it did not.
    QString movedAsideTo() const;

    // One transaction; the entry's id, or nothing when it could not be written.
    std::optional<qint64> record(const HistoryEntry &entry);

    // Newest first. Offset paging for a model; keyset paging (ids below `beforeId`, 0 for the
    // newest) for long walks, which stays fast at any depth.
    QVector<HistoryEntry> page(const HistoryQuery &query, int offset, int limit);
    QVector<HistoryEntry> pageBefore(const HistoryQuery &query, qint64 beforeId, int limit);
    // Those recorded after `afterId` (a live view's newest), newest first.
    QVector<HistoryEntry> pageAfter(const HistoryQuery &query, qint64 afterId);
    qint64 count(const HistoryQuery &query);
    // The lowest and highest id (highest below lowest when there are none); false on a failure.
    bool idSpan(qint64 *lowest, qint64 *highest);

    // For long listings, without building entries: a listing of 100,000 spends its time in the
    // driver, a value at a time. For each entry, newest first, its id and the columns `columns`
    // names (the link alone, or time, host, check state, name and link), the texts as the file
    // keeps them, in UTF-8 (SQLite's conversion to UTF-16 takes its allocator's one lock for
    // every value, which several threads would wait on). `row` returns false to stop. False when
    // the query failed.
    enum class ListedColumns { Link, TimeHostStateNameLink };
    struct Listed
    {
        qint64 id = 0;
        qint64 timeMs = 0; // ms since the epoch, UTC
        QByteArray host;
        CheckState check = CheckState::Unchecked;
        QByteArray name;
        QByteArray link;
    };
    using ListedRow = std::function<bool(const Listed &listed)>;
    bool forEachListed(
        const HistoryQuery &query, qint64 limit, ListedColumns columns, const ListedRow &row);

    std::optional<HistoryEntry> entry(qint64 id);
    // Every entry with exactly this link, newest first.
    QVector<HistoryEntry> entriesWithLink(const QString &link);
    // The newest entry at the end of the chain of successors of `id`; nothing when `id` has
    // no successor.
    std::optional<HistoryEntry> newestSuccessor(qint64 id);

    // Changes whenever another connection (another thread or program) has committed since
    // the last call on this store; nothing when it cannot be read. A reader that sees the same
    // number again knows its copy of the record is current.
    std::optional<qint64> dataVersion();

    bool setCheck(qint64 id, CheckState state, const QDateTime &at);
    // How many entries went; -1 on failure.
    int forget(const QVector<qint64> &ids);
    int forgetBefore(const QDateTime &before);
    int forgetAll();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTORYSTORE_H
