#include "historyschema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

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

const char *const kVersion2[] = {
    "ALTER TABLE uploads ADD COLUMN check_state INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE uploads ADD COLUMN checked_at INTEGER",
    "ALTER TABLE uploads ADD COLUMN predecessor INTEGER",
    "CREATE INDEX uploads_link ON uploads(link)",
    "CREATE INDEX uploads_predecessor ON uploads(predecessor)",
};

template<size_t N>
bool step(QSqlDatabase &db, int version, const char *const (&statements)[N], QSqlError &error)
{
    if (!db.transaction()) {
        error = db.lastError();
        return false;
    }
    QSqlQuery query(db);
    for (const char *statement : statements) {
        if (!query.exec(QString::fromLatin1(statement))) {
            error = query.lastError();
            db.rollback();
            return false;
        }
    }
    // A pragma takes no bound value; the version is our own number.
    if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)) || !db.commit()) {
        error = query.lastError().isValid() ? query.lastError() : db.lastError();
        db.rollback();
        return false;
    }
    return true;
}

} // namespace

namespace HistorySchema {

bool migrate(QSqlDatabase &db, QSqlError &error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError();
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version > kCurrent) {
        error = QSqlError(QStringLiteral("history database is of a newer version (%1) than this "
                                         "program knows (%2); left as it is")
                              .arg(version)
                              .arg(kCurrent),
            QString(), QSqlError::StatementError);
        return false;
    }
    if (version < 1 && !step(db, 1, kVersion1, error))
        return false;
    if (version < 2 && !step(db, 2, kVersion2, error))
        return false;
    return true;
}

bool createVersion1(QSqlDatabase &db, QSqlError &error)
{
    return step(db, 1, kVersion1, error);
}

} // namespace HistorySchema
