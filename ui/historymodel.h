#ifndef HISTORYMODEL_H
#define HISTORYMODEL_H

#include "history/historyentry.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QVector>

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
    // Whether the rows so far are all there are.
    bool isComplete() const { return complete; }

    const HistoryEntry &entry(int row) const { return rows.at(row); }
    // The status column's texts.
    static QString stateText(CheckState state);

signals:
    // A page or the newer entries have been taken in.
    void rowsArrived();

private:
    void pageArrived(int ticket, const QVector<HistoryEntry> &entries, bool last);
    void newerArrived(int ticket, const QVector<HistoryEntry> &entries);
    void setChecked(const HistoryEntry &checked);
    void removeIds(const QVector<qint64> &ids);
    int rowOfId(qint64 id) const;

    HistoryService *service;
    HistoryThumbnails *thumbnails;
    QVector<HistoryEntry> rows;
    QString filterText;
    // Answers to an earlier filter carry an older ticket and are dropped.
    int ticket = 0;
    bool pagePending = false;
    bool newerPending = false;
    bool newerAgain = false; // asked for again while an answer was on its way
    bool complete = false;
};

#endif // HISTORYMODEL_H
