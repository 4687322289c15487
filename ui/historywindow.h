#ifndef HISTORYWINDOW_H
#define HISTORYWINDOW_H

#include "history/historyentry.h"

#include <QString>
#include <QVector>
#include <QWidget>

class HistoryModel;
class HistoryService;
class HistoryThumbnails;
class QLabel;
class QMenu;
class QLineEdit;
class QTableView;
class QTimer;

// 上传记录: every link the record holds, newest first, found again by a filter, copied,
// opened or forgotten. The record is read and written on the
// service's threads; this window only shows what comes back.
class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // The record at `databasePath`; the user's own record unless a test names another.
    explicit HistoryWindow(const QString &databasePath, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    HistoryModel *model() const { return historyModel; }

public slots:
    // Something was recorded: the newest rows come in at the top.
    void recorded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildWidgets();
    void setUpKeyboard();
    void showMenu(const QPoint &viewportPos);
    QMenu *buildMenu(const QVector<HistoryEntry> &selected);
    QVector<HistoryEntry> selectedEntries() const;
    void copyLinks(const QVector<HistoryEntry> &entries);
    void copyMarkdown(const QVector<HistoryEntry> &entries);
    void openLink(const HistoryEntry &entry);
    void forget(const QVector<HistoryEntry> &entries);
    void say(const QString &text);

    HistoryService *service = nullptr;
    HistoryThumbnails *thumbnails = nullptr;
    HistoryModel *historyModel = nullptr;
    QLineEdit *filterBox = nullptr;
    QTableView *view = nullptr;
    QLabel *message = nullptr;
    QTimer *filterDelay = nullptr;
};

#endif // HISTORYWINDOW_H
