/*
 * Compares the rows a window shows with the record's current entries by reducing each entry to a
 * small mark and merging the two lists in one pass.
 */
#include "historychanges.h"

namespace {

qint64 msOf(const QDateTime &time)
{
    // An invalid time becomes 0, which HistoryModel::setStates() turns back into an invalid one
    // for checkedAt.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

bool same(const HistoryMark &a, const HistoryMark &b)
{
    return a.id == b.id && a.timeMs == b.timeMs && a.checkedAtMs == b.checkedAtMs
        && a.successor == b.successor && a.check == b.check;
}

} // namespace

HistoryMark HistoryChanges::markOf(const HistoryEntry &entry)
{
    return {entry.id, msOf(entry.time), msOf(entry.checkedAt), entry.successor, entry.check};
}

HistoryChanges HistoryChanges::between(
    const QVector<HistoryMark> &shown, const QVector<HistoryEntry> &now)
{
    HistoryChanges changes;
    // Both fall in id: one walk down the two lists side by side.
    int i = 0;
    int j = 0;
    while (i < shown.size() || j < now.size()) {
        // Shown 9, 7, 5 against now 9, 8, 5: 9 matches, 8 is added, 7 is removed, 5 matches.
        if (j == now.size() || (i < shown.size() && shown.at(i).id > now.at(j).id)) {
            changes.removed << shown.at(i++).id;
        } else if (i == shown.size() || now.at(j).id > shown.at(i).id) {
            changes.added << now.at(j++);
        } else {
            const HistoryMark mark = markOf(now.at(j));
            if (mark.timeMs != shown.at(i).timeMs)
                changes.replaced << now.at(j);
            else if (!same(shown.at(i), mark))
                changes.states << mark;
            ++i;
            ++j;
        }
    }
    return changes;
}
