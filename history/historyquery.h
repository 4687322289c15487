#ifndef HISTORYQUERY_H
#define HISTORYQUERY_H

#include <QDateTime>
#include <QMetaType>
#include <QString>

// Which entries a listing takes; every part left empty takes all.
struct HistoryQuery
{
    QString text; // found in the name, path or link, case-insensitively for ASCII
    QString host; // host code, exact
    QDateTime since; // at or after
    QDateTime before; // strictly before
    bool deadOnly = false;
    // Ids in [fromId, toId), when toId is set: a slice of a long listing.
    qint64 fromId = 0;
    qint64 toId = 0;
};
Q_DECLARE_METATYPE(HistoryQuery)

#endif // HISTORYQUERY_H
