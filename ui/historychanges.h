#ifndef HISTORYCHANGES_H
#define HISTORYCHANGES_H

#include "history/historyentry.h"

#include <QMetaType>
#include <QVector>

// What the window shows of an entry that another program may change, small enough to hand a
// hundred thousand of them to another thread. An id that comes back with another time is
// another entry: SQLite gives a forgotten newest id to the next one recorded.
struct HistoryMark
{
    qint64 id = 0;
    qint64 timeMs = 0;
    qint64 checkedAtMs = 0;
    qint64 successor = 0;
    CheckState check = CheckState::Unchecked;
};
Q_DECLARE_TYPEINFO(HistoryMark, Q_PRIMITIVE_TYPE);

// How the rows a window shows differ from the record as it is now.
struct HistoryChanges
{
    // Newest first. A check or a re-upload changes only what a mark holds: a hundred thousand
    // of those are taken in without copying an entry.
    QVector<HistoryMark> states;
    QVector<HistoryEntry> replaced; // ids given again to other entries
    QVector<qint64> removed;
    QVector<HistoryEntry> added;

    bool isEmpty() const
    {
        return states.isEmpty() && replaced.isEmpty() && removed.isEmpty() && added.isEmpty();
    }

    static HistoryMark markOf(const HistoryEntry &entry);
    // `shown` and `now` newest first; `now` holds every entry from the oldest shown up.
    static HistoryChanges between(
        const QVector<HistoryMark> &shown, const QVector<HistoryEntry> &now);
};
Q_DECLARE_METATYPE(HistoryChanges)

#endif // HISTORYCHANGES_H
