/*
 * Opens the upload database, replaces it when it is corrupt, and writes, updates and deletes its
 * rows. open() must succeed first: it readies folder and file, then openOnce() sets up the
 * connection and migrates the schema. Until then the calls that touch rows return nullopt, false
 * or -1. Statements go through prepare() and exec(), which leave the reason of a failure in error
 * for errorText(). A corrupt file is renamed, not deleted, whether the damage shows on opening or
 * in record().
 */
#include "historystore.h"

#include "historyschema.h"
#include "historystore_p.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// SQLite's primary result codes that mean the file is not a sound database.
const QStringList kCorruptCodes = {QStringLiteral("11"), QStringLiteral("26")};

// An invalid time is stored as NULL, which timeOf() reads back as invalid.
QVariant msOf(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QVariant::LongLong);
}

// A second file moved aside within the same second gets "-2" after the stamp, the next "-3", so an
// earlier one is not overwritten.
QString asideName(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

bool HistoryStore::Private::prepare(QSqlQuery &q, const QString &sql)
{
    if (q.prepare(sql))
        return true;
    error = q.lastError().text();
    return false;
}

bool HistoryStore::Private::exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    error = q.lastError().text();
    return false;
}

// Makes one attempt. Whatever the outcome, the connection name stays registered, so after a
// failure close() must run before the next attempt. `corrupt` tells damage, which a new file
// cures, from failures such as a lock, which it does not.
bool HistoryStore::Private::openOnce(bool &corrupt)
{
    corrupt = false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    // The options count only when the connection opens, so they are set before open().
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // A read-only file still lists: only its writes fail, each with its own error.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL"))
        && kCorruptCodes.contains(q.lastError().nativeErrorCode())) {
        corrupt = true;
        error = q.lastError().text();
        return false;
    }
    q.finish();
    // Listings read through the page cache without a copy per page. With the log, NORMAL syncs
    // at checkpoints only: a commit survives the program being killed, and costs no fsync.
    q.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
    q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    QSqlError failure;
    // Reading the schema finds a damaged file before the first upload is refused by it.
    if (HistorySchema::migrate(db, failure)
        && q.exec(QStringLiteral("SELECT 1 FROM uploads LIMIT 1")))
        return true;
    // No error from the migration means that the SELECT failed, and its error is in q.
    if (!failure.isValid())
        failure = q.lastError();
    corrupt = kCorruptCodes.contains(failure.nativeErrorCode());
    error = failure.text();
    return false;
}

void HistoryStore::Private::close()
{
    {
        // The handle lives in this inner block because Qt wants no copy of a connection left when
        // it is removed. The false keeps the look-up from opening it again.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    open = false;
}

// Call with the connection closed. Setting movedAside also keeps record() from replacing a file a
// second time.
bool HistoryStore::Private::moveAside()
{
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside)) {
        // error still holds the damage that led here, and stays as the end of the message.
        error = QStringLiteral("history database is corrupt and cannot be moved aside: ") + error;
        return false;
    }
    // The log belongs to the file it was written for; the index is rebuilt from nothing.
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    movedAside = aside;
    return true;
}

// Created before SQLite sees it, so no other user can read it for a moment; SQLite gives its
// log and index the same mode.
void HistoryStore::Private::createFile()
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    // NewOnly fails if another program made the file since the check above; that file is then used
    // as it is. SQLite takes the empty file as a new database at version 0, which the migration
    // fills.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// `where` is a fixed clause with at most one placeholder; an invalid `value` means it has none.
// Returns the rows deleted, or -1 on failure, as 0 is a valid result.
int HistoryStore::Private::remove(const QString &where, const QVariant &value)
{
    QSqlDatabase database = db();
    QSqlQuery q(database);
    if (!prepare(q, QStringLiteral("DELETE FROM uploads") + where))
        return -1;
    if (value.isValid())
        q.bindValue(0, value);
    if (!exec(q))
        return -1;
    return q.numRowsAffected();
}

HistoryStore::HistoryStore(const QString &path, int busyTimeoutMs) : d(new Private)
{
    // Connection names are shared by the whole process, and adding one twice would replace the
    // first. The atomic counter gives each store its own, on whatever thread it is made.
    static QAtomicInteger<quint64> serial;
    d->path = path;
    d->busyTimeoutMs = busyTimeoutMs;
    d->connection = QStringLiteral("quorbel-history-%1").arg(++serial);
}

// A failed open() has already removed its connection, hence the check.
HistoryStore::~HistoryStore()
{
    if (QSqlDatabase::contains(d->connection))
        d->close();
}

// Does nothing when already open, and may be called again after a failure.
bool HistoryStore::open()
{
    if (d->open)
        return true;
    const QFileInfo info(d->path);
    if (!QDir().mkpath(info.absolutePath())) {
        d->error = QStringLiteral("cannot create the folder ") + info.absolutePath();
        return false;
    }
    QFile::setPermissions(
        info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bool corrupt = false;
    d->createFile();
    d->open = d->openOnce(corrupt);
    // Only corruption moves the file. One that is locked, or of a newer version, stays where it
    // is.
    if (!d->open && corrupt) {
        d->close();
        if (d->moveAside()) {
            d->createFile();
            d->open = d->openOnce(corrupt);
        }
    }
    // Removes the failed connection, so that a later open() can add it afresh.
    if (!d->open)
        d->close();
    return d->open;
}

bool HistoryStore::isOpen() const
{
    return d->open;
}

QString HistoryStore::path() const
{
    return d->path;
}

QString HistoryStore::errorText() const
{
    return d->error;
}

QString HistoryStore::movedAsideTo() const
{
    return d->movedAside;
}

std::optional<qint64> HistoryStore::record(const HistoryEntry &e)
{
    if (!d->open)
        return std::nullopt;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("INSERT INTO uploads (time, path, name, size, mtime, sha256, host, link,"
                           " location_removed, program, check_state, checked_at, predecessor)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return std::nullopt;
    // The time column takes no NULL, so an entry without a time gets the present one.
    q.addBindValue(msOf(e.time.isValid() ? e.time : QDateTime::currentDateTimeUtc()));
    q.addBindValue(e.path);
    q.addBindValue(e.name);
    q.addBindValue(e.size);
    q.addBindValue(msOf(e.mtime));
    q.addBindValue(e.sha256.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(e.sha256));
    q.addBindValue(e.host);
    q.addBindValue(e.link);
    q.addBindValue(e.locationRemoved ? 1 : 0);
    q.addBindValue(e.program);
    q.addBindValue(int(e.check));
    q.addBindValue(msOf(e.checkedAt));
    // No predecessor is stored as NULL and read back as 0.
    q.addBindValue(e.predecessor > 0 ? QVariant(e.predecessor) : QVariant(QVariant::LongLong));
    // One statement is one transaction of its own in SQLite: committed, or not there at all.
    if (d->exec(q))
        return q.lastInsertId().toLongLong();
    // Other failures leave the file alone. A store that has moved one file aside does not do so
    // again here, which also limits the record() call below to one repeat.
    if (!kCorruptCodes.contains(q.lastError().nativeErrorCode()) || !d->movedAside.isEmpty())
        return std::nullopt;
    // Damage found only now: the file goes aside and the entry opens a new one.
    q = QSqlQuery();
    d->close();
    if (!d->moveAside())
        return std::nullopt;
    open();
    return record(e);
}

// The number changes when another connection commits, not through this one's own writes. Compare
// it only with earlier values from the same open connection.
std::optional<qint64> HistoryStore::dataVersion()
{
    if (!d->open)
        return std::nullopt;
    QSqlQuery q(d->db());
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next()) {
        d->error = q.lastError().text();
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool HistoryStore::setCheck(qint64 id, CheckState state, const QDateTime &at)
{
    if (!d->open)
        return false;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(
            q, QStringLiteral("UPDATE uploads SET check_state = ?, checked_at = ? WHERE id = ?")))
        return false;
    q.addBindValue(int(state));
    q.addBindValue(msOf(at));
    q.addBindValue(id);
    // An id that is not in the table updates no row and gives false as well.
    return d->exec(q) && q.numRowsAffected() == 1;
}

// Deletes all or nothing: a failure rolls back what went before. Missing and repeated ids count as
// 0, so {5, 5, 9} without an entry 9 returns 1.
int HistoryStore::forget(const QVector<qint64> &ids)
{
    if (!d->open)
        return -1;
    QSqlDatabase db = d->db();
    if (!db.transaction()) {
        d->error = db.lastError().text();
        return -1;
    }
    int removed = 0;
    for (const qint64 id : ids) {
        const int n = d->remove(QStringLiteral(" WHERE id = ?"), id);
        if (n < 0) {
            db.rollback();
            return -1;
        }
        removed += n;
    }
    if (!db.commit()) {
        d->error = db.lastError().text();
        db.rollback();
        return -1;
    }
    return removed;
}

// An entry made exactly at `before` stays.
int HistoryStore::forgetBefore(const QDateTime &before)
{
    return d->open ? d->remove(QStringLiteral(" WHERE time < ?"), before.toMSecsSinceEpoch()) : -1;
}

// No clause and no value: the DELETE takes every row, but the file and its schema stay.
int HistoryStore::forgetAll()
{
    return d->open ? d->remove(QString(), QVariant()) : -1;
}
