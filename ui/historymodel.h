#ifndef HISTORYMODEL_H
#define HISTORYMODEL_H

#include "history/historyentry.h"
#include "historychanges.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVector>

#include <deque>

class HistoryService;
class HistoryThumbnails;

// The history, newest first, as the window's table shows it. Rows come from the record a
// page at a time as the view scrolls to them (canFetchMore/fetchMore); the pages are read on
// the service's thread and arrive later, so the view never waits for them.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { TimeColumn, NameColumn, HostColumn, LinkColumn, StatusColumn, ColumnCount };
    static constexpr int kPageRows = 200;

    HistoryModel(HistoryService *service, HistoryThumbnails *thumbnails, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Only the entries whose name, path or link hold `text`, read again from the newest.
    void setFilter(const QString &text);
    QString filter() const { return filterText; }
    // Takes in what was recorded since the newest row, at the top.
    void refreshNewer();
    // Brings every row up to date with the record as other programs left it: states changed in
    // place, forgotten rows gone, new ones in. Read on the service's thread.
    void refresh();
    // Whether the rows so far are all there are.
    bool isComplete() const { return complete; }

    const HistoryEntry &entry(int row) const { return rows.at(size_t(row)); }
    // The row of the entry, or -1.
    int rowOfId(qint64 id) const;
    // The row of the entry, or where it would be: the next older one's.
    int insertionRow(qint64 id) const;
    // The status column's texts.
    static QString stateText(CheckState state);

signals:
    // A page or the newer entries have been taken in.
    void rowsArrived();
    // Rows are about to come or go above others, and have: around it a view keeps its place.
    void rowsAboutToShift();
    void rowsShifted();

private:
    void pageArrived(int ticket, const QVector<HistoryEntry> &entries, bool last);
    void newerArrived(int ticket, const QVector<HistoryEntry> &entries);
    void refreshArrived(int ticket, const HistoryChanges &changes);
    void refreshAsked(bool force);
    void collectMarks(int ticket);
    void applyStates(int ticket, int from);
    void setChecked(const HistoryEntry &checked);
    void forgotten(const QVector<qint64> &ids);
    void removeIds(const QVector<qint64> &ids);
    void replaceEntries(const QVector<HistoryEntry> &entries);
    void setStates(const QVector<HistoryMark> &states, int from, int to);
    void insertEntries(const QVector<HistoryEntry> &entries);

    HistoryService *service;
    HistoryThumbnails *thumbnails;
    // A deque, so that a page at the end or new entries at the top never move the rest.
    std::deque<HistoryEntry> rows;
    QString filterText;
    // Answers to an earlier filter carry an older ticket and are dropped.
    int ticket = 0;
    bool pagePending = false;
    bool newerPending = false;
    bool newerAgain = false; // asked for again while an answer was on its way
    bool complete = false;
    bool refreshPending = false;
    bool refreshAgain = false;
    // A page was on its way when the refresh was asked for: it was read before the refresh,
    // below the rows the refresh looked at.
    bool pageBeforeRefresh = false;
    qint64 refreshOldest = 0;
    bool refreshForce = false;
    // A refresh's marks as they are collected, and its states as they are taken in.
    QVector<HistoryMark> slicedMarks;
    QVector<HistoryMark> slicedStates;
};

#endif // HISTORYMODEL_H
