#include "historymodel.h"

#include "historyservice.h"
#include "historythumbnails.h"
#include "upload/hostcatalogue.h"

#include <QPixmap>

#include <algorithm>
#include <functional>

namespace {

const char *const kHeaders[] = {"时间", "图片名称", "图床网站", "网络链接", "状态"};
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

HistoryModel::HistoryModel(HistoryService *service, HistoryThumbnails *thumbnails, QObject *parent)
    : QAbstractTableModel(parent), service(service), thumbnails(thumbnails)
{
    connect(service, &HistoryService::page, this, &HistoryModel::pageArrived);
    connect(service, &HistoryService::newer, this, &HistoryModel::newerArrived);
    connect(service, &HistoryService::checked, this, &HistoryModel::setChecked);
    connect(service, &HistoryService::forgotten, this, &HistoryModel::removeIds);
    // A picture that is ready repaints the pictures on screen; the view asks only for those.
    connect(thumbnails, &HistoryThumbnails::ready, this, [this] {
        if (!rows.isEmpty())
            emit dataChanged(
                index(0, NameColumn), index(rows.size() - 1, NameColumn), {Qt::DecorationRole});
    });
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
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
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const HistoryEntry &entry = rows.at(index.row());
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
    service->requestPage(ticket, filterText, rows.isEmpty() ? 0 : rows.last().id, kPageRows);
}

void HistoryModel::setFilter(const QString &text)
{
    if (text == filterText && ticket > 0)
        return;
    beginResetModel();
    filterText = text;
    rows.clear();
    ++ticket;
    pagePending = false;
    newerPending = false;
    newerAgain = false;
    complete = false;
    endResetModel();
    fetchMore(QModelIndex());
}

void HistoryModel::refreshNewer()
{
    // Before the first page there is nothing to be newer than: that page brings them.
    if (rows.isEmpty() && !complete)
        return;
    if (newerPending) {
        newerAgain = true;
        return;
    }
    newerPending = true;
    service->requestNewer(ticket, filterText, rows.isEmpty() ? 0 : rows.first().id);
}

void HistoryModel::pageArrived(int forTicket, const QVector<HistoryEntry> &entries, bool last)
{
    if (forTicket != ticket)
        return;
    pagePending = false;
    complete = last;
    // A page may overlap what newer entries already brought in at the top: only older ones.
    QVector<HistoryEntry> older;
    const qint64 oldest = rows.isEmpty() ? 0 : rows.last().id;
    for (const HistoryEntry &entry : entries) {
        if (oldest == 0 || entry.id < oldest)
            older << entry;
    }
    if (!older.isEmpty()) {
        beginInsertRows(QModelIndex(), rows.size(), rows.size() + older.size() - 1);
        rows += older;
        endInsertRows();
    }
    emit rowsArrived();
}

void HistoryModel::newerArrived(int forTicket, const QVector<HistoryEntry> &entries)
{
    if (forTicket != ticket)
        return;
    newerPending = false;
    const qint64 newest = rows.isEmpty() ? 0 : rows.first().id;
    QVector<HistoryEntry> fresh;
    for (const HistoryEntry &entry : entries) {
        if (entry.id > newest)
            fresh << entry;
    }
    if (!fresh.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, fresh.size() - 1);
        rows = fresh + rows;
        endInsertRows();
    }
    if (newerAgain) {
        newerAgain = false;
        refreshNewer();
    }
    emit rowsArrived();
}

int HistoryModel::rowOfId(qint64 id) const
{
    // Newest first: the ids fall from the top down.
    const auto at = std::lower_bound(rows.cbegin(), rows.cend(), id,
        [](const HistoryEntry &entry, qint64 wanted) { return entry.id > wanted; });
    return at != rows.cend() && at->id == id ? int(at - rows.cbegin()) : -1;
}

void HistoryModel::setChecked(const HistoryEntry &checked)
{
    const int row = rowOfId(checked.id);
    if (row < 0)
        return;
    rows[row].check = checked.check;
    rows[row].checkedAt = checked.checkedAt;
    emit dataChanged(index(row, StatusColumn), index(row, StatusColumn));
}

void HistoryModel::removeIds(const QVector<qint64> &ids)
{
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
        while (++i < gone.size() && gone.at(i) == first - 1)
            first = gone.at(i);
        beginRemoveRows(QModelIndex(), first, last);
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        endRemoveRows();
    }
}
