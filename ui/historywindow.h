#ifndef HISTORYWINDOW_H
#define HISTORYWINDOW_H

#include "history/historyentry.h"
#include "upload/relayendpoint.h"

#include <QString>
#include <QVector>
#include <QWidget>

class HistoryModel;
class HistoryService;
class HistoryThumbnails;
class QLabel;
class QMenu;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

// 上传记录: every link the record holds, newest first, found again by a filter, copied,
// checked, sent again to another host or forgotten. The record is read and written on the
// service's threads; this window only shows what comes back.
class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // The record at `databasePath`; the user's own record unless a test names another.
    explicit HistoryWindow(const QString &databasePath, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    HistoryModel *model() const { return historyModel; }
    // Where uploads go again and whose authority a check trusts: the build's relay, except in
    // tests.
    void setRelay(const RelayEndpoint &relay);

public slots:
    // Something was recorded: the newest rows come in at the top.
    void recorded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildWidgets();
    void buildTable();
    void setUpKeyboard();
    void showMenu(const QPoint &viewportPos);
    QMenu *buildMenu(const QVector<HistoryEntry> &selected);
    QVector<HistoryEntry> selectedEntries() const;
    void copyLinks(const QVector<HistoryEntry> &entries);
    void copyMarkdown(const QVector<HistoryEntry> &entries);
    void openLink(const HistoryEntry &entry);
    void check(const QVector<HistoryEntry> &entries);
    void checkAll();
    void showChecking(bool running);
    void checkProgress(int done, int total);
    void checkFinished();
    void reupload(const QVector<HistoryEntry> &entries, const QString &host);
    void reuploaded(qint64 id, const HistoryEntry &successor, const QString &why);
    void reuploadFinished();
    void forget(const QVector<HistoryEntry> &entries);
    void say(const QString &text);
    void rememberPlace();
    void keepPlace();

    HistoryService *service = nullptr;
    HistoryThumbnails *thumbnails = nullptr;
    HistoryModel *historyModel = nullptr;
    QLineEdit *filterBox = nullptr;
    QTableView *view = nullptr;
    QPushButton *checkButton = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *message = nullptr;
    QTimer *filterDelay = nullptr;
    bool checking = false;
    // The entry at the top of the view while rows above it come or go, and how far up it was.
    qint64 placeId = 0;
    int placeOffset = 0;
    int reuploadsSent = 0;
    QStringList reuploadFailures;
};

#endif // HISTORYWINDOW_H
