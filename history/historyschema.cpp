/*
 * Creates and upgrades the uploads table, one list of statements for each version. migrate() reads
 * the version without a lock and returns at once if it is current; otherwise migrateLocked() takes
 * the write lock, reads it again and runs the steps that are missing. The version number is
 * written in the same transaction as the tables, so a failed step leaves both as they were.
 */
#include "historyschema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// A file already at version 1 skips this list, so a change here would reach new files only; later
// changes need a step of their own.
const char *const kVersion1[] = {
    "CREATE TABLE uploads ("
    " id INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL," // ms since the epoch, UTC
    " path TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime INTEGER,"
    " sha256 BLOB,"
    " host TEXT NOT NULL,"
    " link TEXT NOT NULL,"
    " location_removed INTEGER NOT NULL DEFAULT 0,"
    " program TEXT NOT NULL)",
    "CREATE INDEX uploads_time ON uploads(time)",
};

// SQLite adds a NOT NULL column only with a default that is not null; 0 makes existing rows
// Unchecked.
const char *const kVersion2[] = {
    "ALTER TABLE uploads ADD COLUMN check_state INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE uploads ADD COLUMN checked_at INTEGER",
    "ALTER TABLE uploads ADD COLUMN predecessor INTEGER",
    "CREATE INDEX uploads_link ON uploads(link)",
    "CREATE INDEX uploads_predecessor ON uploads(predecessor)",
};

template<size_t N>
bool step(QSqlQuery &query, int version, const char *const (&statements)[N], QSqlError &error)
{
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement))) {
            error = query.lastError();
            return false;
        }
    }
    // A pragma takes no bound value; the version is our own number.
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version))) {
        error = query.lastError();
        return false;
    }
    return true;
}

bool versionOf(QSqlQuery &query, int *version, QSqlError &error)
{
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError();
        return false;
    }
    *version = query.value(0).toInt();
    // Ends the read, so that it is not still open when the schema changes.
    query.finish();
    return true;
}

// Carries no native error code, so HistoryStore does not take the file for a corrupt one and move
// it aside.
QSqlError newerVersion(int version)
{
    return QSqlError(QStringLiteral("history database is of a newer version (%1) than this "
                                    "program knows (%2); left as it is")
                         .arg(version)
                         .arg(HistorySchema::kCurrent),
        QString(), QSqlError::StatementError);
}

// Under the write lock, so that two programs opening a new file at once migrate it once.
bool migrateLocked(QSqlQuery &query, QSqlError &error)
{
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = query.lastError();
        return false;
    }
    // Another program may have migrated between the first read and the lock. A new file holds 0
    // and runs both steps, version 1 runs only the second, and version 2 runs neither.
    int version = 0;
    bool ok = versionOf(query, &version, error);
    if (ok && version > HistorySchema::kCurrent) {
        error = newerVersion(version);
        ok = false;
    }
    ok = ok && (version >= 1 || step(query, 1, kVersion1, error));
    ok = ok && (version >= 2 || step(query, 2, kVersion2, error));
    if (ok && query.exec(QStringLiteral("COMMIT")))
        return true;
    // Only a failed COMMIT gets here with ok still true; other failures have set error already.
    if (ok)
        error = query.lastError();
    query.exec(QStringLiteral("ROLLBACK"));
    return false;
}

} // namespace

namespace HistorySchema {

bool migrate(QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery query(db);
    int version = 0;
    if (!versionOf(query, &version, error))
        return false;
    if (version > kCurrent) {
        error = newerVersion(version);
        return false;
    }
    // Up to date, the usual case: no lock taken, so a reader never waits for a writer.
    return version == kCurrent || migrateLocked(query, error);
}

// Stops after the first step, so migrate() has the second left to run. Fails if the uploads table
// exists.
bool createVersion1(QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        error = query.lastError();
        return false;
    }
    if (step(query, 1, kVersion1, error) && query.exec(QStringLiteral("COMMIT")))
        return true;
    query.exec(QStringLiteral("ROLLBACK"));
    return false;
}

} // namespace HistorySchema
