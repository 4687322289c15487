#ifndef HISTORYSTORE_P_H
#define HISTORYSTORE_P_H

#include "historystore.h"

#include <QSqlDatabase>
#include <QSqlQuery>

// What the store's two files share: its connection and the helpers around it. The opening,
// writing and forgetting are in historystore.cpp, the queries in historyqueries.cpp.
struct HistoryStore::Private
{
    QString path;
    QString connection;
    QString error;
    QString movedAside;
    int busyTimeoutMs = HistoryStore::kBusyTimeoutMs;
    bool open = false;

    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
    bool prepare(QSqlQuery &q, const QString &sql);
    bool exec(QSqlQuery &q);
    bool openOnce(bool &corrupt);
    void close();
    bool moveAside();
    void createFile();
    QVector<HistoryEntry> select(QSqlQuery &q);
    int remove(const QString &where, const QVariant &value);
};

#endif // HISTORYSTORE_P_H
