#ifndef HISTORYSCHEMA_H
#define HISTORYSCHEMA_H

class QSqlDatabase;
class QSqlError;

// The tables and their versions in PRAGMA user_version: version 1 kept the uploads, version 2
// added link checks and successors. The steps a file needs run in one transaction, under the
// write lock.
namespace HistorySchema {

constexpr int kCurrent = 2;

// Brings `db` from whatever version it holds to kCurrent. False, with `error` set, when a
// step fails or the file is of a newer version than this build knows.
bool migrate(QSqlDatabase &db, QSqlError &error);

// Only version 1, for tests of the migration.
bool createVersion1(QSqlDatabase &db, QSqlError &error);

} // namespace HistorySchema

#endif // HISTORYSCHEMA_H
