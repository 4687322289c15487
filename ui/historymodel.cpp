/*
 * Feeds a table from rows held newest first, with ids falling from the top, and fills them from a
 * service that answers through signals. Older rows come in pages through fetchMore(), newer ones
 * through refreshNewer(), while refresh() sends marks of the rows held and applies the differences
 * that come back. Requests carry a ticket that setFilter() raises, so an answer meant for an
 * earlier filter is dropped. Long walks are cut into slices run from the event loop; rows can move
 * between slices, so they are found again by id, and that search depends on the falling order.
 */
#include "historymodel.h"

#include "historyservice.h"
#include "historythumbnails.h"
#include "upload/hostcatalogue.h"

#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Indexed by column number, so the order has to follow the column values and there must be
// ColumnCount texts.
const char *const kHeaders[] = {"时间", "图片名称", "图床网站", "网络链接", "状态"};
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Rows looked at in one go while a refresh is asked for and taken in: a few milliseconds, so a
// hundred thousand rows never hold the event loop for a frame.
constexpr int kSliceRows = 10000;

} // namespace

HistoryModel::HistoryModel(HistoryService *service, HistoryThumbnails *thumbnails, QObject *parent)
    : QAbstractTableModel(parent), service(service), thumbnails(thumbnails)
{
    connect(service, &HistoryService::page, this, &HistoryModel::pageArrived);
    connect(service, &HistoryService::newer, this, &HistoryModel::newerArrived);
    connect(service, &HistoryService::checked, this, &HistoryModel::setChecked);
    connect(service, &HistoryService::refreshed, this, &HistoryModel::refreshArrived);
    connect(service, &HistoryService::forgotten, this, &HistoryModel::forgotten);
    // A picture that is ready repaints the pictures on screen; the view asks only for those.
    connect(thumbnails, &HistoryThumbnails::ready, this, [this] {
        // With no rows the last index would be row -1, so an empty table sends nothing.
        if (!rows.empty())
            emit dataChanged(
                index(0, NameColumn), index(rowCount() - 1, NameColumn), {Qt::DecorationRole});
    });
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString HistoryModel::stateText(CheckState state)
{
    switch (state) {
    case CheckState::Alive:
        return QStringLiteral("可用");
    case CheckState::Dead:
        return QStringLiteral("失效");
    case CheckState::Unreachable:
        return QStringLiteral("无法访问");
    case CheckState::Unchecked:
        break;
    }
    return QStringLiteral("未检查");
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const HistoryEntry &entry = rows[size_t(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        switch (column) {
        case TimeColumn:
            return entry.time.toLocalTime().toString(kTimeFormat);
        case NameColumn:
            return entry.name;
        case HostColumn: {
            const QString label = HostCatalogue::labelOf(entry.host);
            return label.isEmpty() ? entry.host : label;
        }
        case LinkColumn:
            return entry.link;
        case StatusColumn:
            return stateText(entry.check);
        }
    } else if (role == Qt::DecorationRole && column == NameColumn) {
        // A null picture gives an empty decoration for now; the ready signal handled in the
        // constructor makes the view ask again.
        const QPixmap picture = thumbnails->thumbnail(entry.path, entry.size, entry.mtime);
        return picture.isNull() ? QVariant() : QVariant(picture);
    } else if (role == Qt::ToolTipRole) {
        if (column == NameColumn)
            return entry.path;
        if (column == StatusColumn && entry.checkedAt.isValid())
            return QStringLiteral("检查于 ") + entry.checkedAt.toLocalTime().toString(kTimeFormat);
    }
    return QVariant();
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !complete && !pagePending;
}

void HistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    pagePending = true;
    // The oldest id held marks where the next page goes on; 0 stands for no rows held.
    service->requestPage(ticket, filterText, rows.empty() ? 0 : rows.back().id, kPageRows);
}

void HistoryModel::setFilter(const QString &text)
{
    // The ticket test lets the first call through even when its text equals the initial filter, so
    // that call loads the first page.
    if (text == filterText && ticket > 0)
        return;
    beginResetModel();
    filterText = text;
    rows.clear();
    ++ticket;
    // Answers to requests still out will be dropped by their old ticket, and so will not clear
    // these flags. Left set, pagePending would block the fetchMore() below.
    pagePending = false;
    newerPending = false;
    newerAgain = false;
    complete = false;
    refreshPending = false;
    refreshAgain = false;
    slicedMarks.clear();
    slicedStates.clear();
    endResetModel();
    fetchMore(QModelIndex());
}

void HistoryModel::refreshNewer()
{
    // Before the first page there is nothing to be newer than: that page brings them.
    if (rows.empty() && !complete)
        return;
    // However many calls come during one request, a single further request follows it: it asks
    // from the newest id held by then.
    if (newerPending) {
        newerAgain = true;
        return;
    }
    newerPending = true;
    service->requestNewer(ticket, filterText, rows.empty() ? 0 : rows.front().id);
}

void HistoryModel::pageArrived(int forTicket, const QVector<HistoryEntry> &entries, bool last)
{
    if (forTicket != ticket)
        return;
    pagePending = false;
    complete = last;
    // A page may overlap what newer entries already brought in at the top: only older ones.
    QVector<HistoryEntry> older;
    const qint64 oldest = rows.empty() ? 0 : rows.back().id;
    for (const HistoryEntry &entry : entries) {
        // With 40 as the oldest id held, a page of 41, 40, 39 adds only 39. With no rows yet, the
        // whole page is taken.
        if (oldest == 0 || entry.id < oldest)
            older << entry;
    }
    if (!older.isEmpty()) {
        beginInsertRows(QModelIndex(), rowCount(), rowCount() + older.size() - 1);
        rows.insert(rows.end(), older.cbegin(), older.cend());
        endInsertRows();
    }
    emit rowsArrived();
}

void HistoryModel::newerArrived(int forTicket, const QVector<HistoryEntry> &entries)
{
    if (forTicket != ticket)
        return;
    newerPending = false;
    const qint64 newest = rows.empty() ? 0 : rows.front().id;
    QVector<HistoryEntry> fresh;
    for (const HistoryEntry &entry : entries) {
        if (entry.id > newest)
            fresh << entry;
    }
    if (!fresh.isEmpty()) {
        // This pair of signals brackets changes that can move rows already shown. A page appended
        // at the bottom moves none, so pageArrived() does without it.
        emit rowsAboutToShift();
        beginInsertRows(QModelIndex(), 0, fresh.size() - 1);
        rows.insert(rows.begin(), fresh.cbegin(), fresh.cend());
        endInsertRows();
        emit rowsShifted();
    }
    if (newerAgain) {
        newerAgain = false;
        // newerPending was cleared above; were it still set, this call would only raise newerAgain
        // again and send nothing.
        refreshNewer();
    }
    emit rowsArrived();
}

int HistoryModel::rowOfId(qint64 id) const
{
    const int row = insertionRow(id);
    return row < rowCount() && rows[size_t(row)].id == id ? row : -1;
}

void HistoryModel::setChecked(const HistoryEntry &checked)
{
    const int row = rowOfId(checked.id);
    if (row < 0)
        return;
    HistoryEntry &entry = rows[size_t(row)];
    entry.check = checked.check;
    entry.checkedAt = checked.checkedAt;
    emit dataChanged(index(row, StatusColumn), index(row, StatusColumn));
}

void HistoryModel::removeIds(const QVector<qint64> &ids)
{
    // All rows are looked up before the first removal, and ids without a row are skipped. The ids
    // must be distinct, since a row listed twice would be removed twice.
    QVector<int> gone;
    for (const qint64 id : ids) {
        if (const int row = rowOfId(id); row >= 0)
            gone << row;
    }
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    // From the bottom up, a run of neighbouring rows at a time: a selection of thousands
    // goes in a few moves, not one per row.
    for (int i = 0; i < gone.size();) {
        int first = gone.at(i);
        const int last = first;
        // Rows 7, 3, 2 go as 7 alone, then 2 to 3 together. Working upwards from the bottom keeps
        // the row numbers still to come valid.
        while (++i < gone.size() && gone.at(i) == first - 1)
            first = gone.at(i);
        beginRemoveRows(QModelIndex(), first, last);
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        endRemoveRows();
    }
}

void HistoryModel::forgotten(const QVector<qint64> &ids)
{
    emit rowsAboutToShift();
    removeIds(ids);
    emit rowsShifted();
}

void HistoryModel::refresh()
{
    refreshAsked(false);
}

void HistoryModel::refreshAsked(bool force)
{
    // Before the first page there is nothing to bring up to date: that page is.
    if (rows.empty() && !complete)
        return;
    if (refreshPending) {
        refreshAgain = true;
        return;
    }
    refreshPending = true;
    // Passed on to the service with the marks; applyStates() sets it when it starts another run
    // for older rows.
    refreshForce = force;
    slicedMarks.clear();
    collectMarks(ticket);
}

void HistoryModel::collectMarks(int forTicket)
{
    if (forTicket != ticket || !refreshPending)
        return;
    // By id, not by row: rows may come in at the top between two slices.
    int row = slicedMarks.isEmpty() ? 0 : insertionRow(slicedMarks.last().id - 1);
    // With 25000 rows, the slices take 10000, 10000 and 5000. Searching for the last id less one
    // lands on the row after the last one marked, even if that one has been removed since.
    for (const int end = std::min(rowCount(), row + kSliceRows); row < end; ++row)
        slicedMarks << HistoryChanges::markOf(rows[size_t(row)]);
    if (row < rowCount()) {
        QTimer::singleShot(0, this, [this, forTicket] { collectMarks(forTicket); });
        return;
    }
    // A page still on its way now may arrive before the answer, with rows that have no mark in
    // this request; applyStates() checks for them.
    pageBeforeRefresh = pagePending;
    refreshOldest = slicedMarks.isEmpty() ? 0 : slicedMarks.last().id;
    service->requestRefresh(ticket, filterText, std::exchange(slicedMarks, {}), refreshForce);
}

void HistoryModel::refreshArrived(int forTicket, const HistoryChanges &changes)
{
    if (forTicket != ticket)
        return;
    if (!changes.removed.isEmpty() || !changes.replaced.isEmpty() || !changes.added.isEmpty()) {
        emit rowsAboutToShift();
        // Rows are removed, replaced and added before any state is applied. States carry ids, not
        // row numbers, so these moves do not misplace them.
        removeIds(changes.removed);
        replaceEntries(changes.replaced);
        insertEntries(changes.added);
        emit rowsShifted();
    }
    slicedStates = changes.states;
    applyStates(ticket, 0);
}

void HistoryModel::applyStates(int forTicket, int from)
{
    if (forTicket != ticket || !refreshPending)
        return;
    const int to = std::min(int(slicedStates.size()), from + kSliceRows);
    setStates(slicedStates, from, to);
    if (to < slicedStates.size()) {
        QTimer::singleShot(0, this, [this, forTicket, to] { applyStates(forTicket, to); });
        return;
    }
    slicedStates.clear();
    // Cleared before refreshAsked() below, which would otherwise only note the wish for another
    // run and return.
    refreshPending = false;
    // Rows read before the refresh came in below the ones it looked at: they are looked at too.
    const bool olderUnseen
        = pageBeforeRefresh && refreshOldest > 0 && !rows.empty() && rows.back().id < refreshOldest;
    // If the marks ended at id 500 and a page pending at the time has brought rows down to 300,
    // another run covers the rows from the top again, this time forced.
    if (olderUnseen || refreshAgain) {
        refreshAgain = false;
        refreshAsked(olderUnseen);
    }
    emit rowsArrived();
}

void HistoryModel::replaceEntries(const QVector<HistoryEntry> &entries)
{
    // Starting past the end and at -1 lets min and max build the span; last stays -1 when no id is
    // found. Changes in rows 3 and 8 give one signal for 3 to 8.
    int first = rowCount();
    int last = -1;
    for (const HistoryEntry &entry : entries) {
        const int row = rowOfId(entry.id);
        if (row < 0)
            continue;
        rows[size_t(row)] = entry;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    // One signal for the span: thousands of states changed by a check repaint once.
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void HistoryModel::setStates(const QVector<HistoryMark> &states, int from, int to)
{
    int first = rowCount();
    int last = -1;
    // One binary search finds the start, then rows and states are walked down together, so the
    // states must be newest first. The test keeps at() off an empty list, which applyStates()
    // passes when no state changed.
    int row = from < to ? insertionRow(states.at(from).id) : 0;
    for (int i = from; i < to; ++i) {
        const HistoryMark &mark = states.at(i);
        // Newest first as the rows: the next one is at most a few rows further down.
        while (row < rowCount() && rows[size_t(row)].id > mark.id)
            ++row;
        if (row == rowCount() || rows[size_t(row)].id != mark.id)
            continue; // gone meanwhile
        HistoryEntry &entry = rows[size_t(row)];
        entry.check = mark.check;
        // 0 stands for no check time; converted like the others it would show as a date in 1970.
        entry.checkedAt = mark.checkedAtMs != 0
            ? QDateTime::fromMSecsSinceEpoch(mark.checkedAtMs, Qt::UTC)
            : QDateTime();
        entry.successor = mark.successor;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= 0)
        emit dataChanged(index(first, StatusColumn), index(last, StatusColumn));
}

// Gives the first row whose id is not above the wanted one: for ids 9, 7, 4 it returns 1 for 7, 2
// for 5, and 3, the row count, for 3. The caller has to compare ids to tell a match from a gap.
int HistoryModel::insertionRow(qint64 id) const
{
    // Newest first: the ids fall from the top down.
    const auto at = std::lower_bound(rows.cbegin(), rows.cend(), id,
        [](const HistoryEntry &entry, qint64 wanted) { return entry.id > wanted; });
    return int(at - rows.cbegin());
}

void HistoryModel::insertEntries(const QVector<HistoryEntry> &entries)
{
    // Newest first; those that go between the same two rows go in together.
    for (int i = 0; i < entries.size();) {
        const int at = insertionRow(entries.at(i).id);
        if (at < rowCount() && rows[size_t(at)].id == entries.at(i).id) {
            replaceEntries({entries.at(i++)}); // it came in meanwhile, with a newer page
            continue;
        }
        int end = i + 1;
        // Into rows 9, 4 the entries 7, 6, 2 go as 7 and 6 together at row 1, then 2 at the end.
        // An entry whose id is already at that row ends the run, so the next pass replaces it
        // instead of inserting a second one.
        while (end < entries.size() && insertionRow(entries.at(end).id) == at
            && !(at < rowCount() && rows[size_t(at)].id == entries.at(end).id))
            ++end;
        beginInsertRows(QModelIndex(), at, at + (end - i) - 1);
        rows.insert(rows.begin() + at, entries.cbegin() + i, entries.cbegin() + end);
        endInsertRows();
        i = end;
    }
}
