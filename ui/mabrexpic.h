#ifndef MABREXPIC_H
#define MABREXPIC_H

#include "upload/relayendpoint.h"
#include "upload/uploadlimits.h"
#include "upload/uploadresult.h"

#include <QList>
#include <QUrl>
#include <QWidget>

class ClipboardPaste;
class HistoryRecorder;
class ImageList;
class ImagePreview;
class QLabel;
class QPushButton;
class QTableWidget;

// The one window: the image table, "添加图片", "上传图片" and the sponsor link. Image files can
// also be dropped anywhere on it, and files or an image pasted with Ctrl+V.
class MabrexPic : public QWidget
{
    Q_OBJECT

public:
    MabrexPic();
    // Ends a batch still uploading, so no worker outlives the window's widgets.
    ~MabrexPic() override;

    // The rows and the batch; results are announced there.
    ImageList *imageList() const { return images; }
    // Where later batches upload to. Always the build's relay, except in tests.
    void setRelay(const RelayEndpoint &relay);
    // The bounds later batches hold each request to. The defaults, except in tests.
    void setLimits(const UploadLimits &limits);
    // For tests: how many rows the window keeps anything for beyond their cells.
    int rowStateCount() const;
    // What records this window's uploads; its recorded() signal tells of each entry written.
    HistoryRecorder *historyRecorder() const { return history; }

    // Each local image file among `urls` becomes a row, in order, as a drop makes them; the
    // rest are refused with a trace line each. The first hundred files are rows when it
    // returns; more are added in slices between events, so that the window keeps answering. A
    // call while slices are pending adds its files behind them; closing the window or
    // "清空表格" drops those not yet added. At most 10,000 files are taken at a time, and no
    // more than 10,000 wait.
    void addImageFiles(const QList<QUrl> &urls);

public slots:
    void wxbox_click();
    void pladmin();
    void startThread();
    void generateMenu(const QPoint &pos);
    void showProgress(int serial, qint64 sent, qint64 total);
    void addItem(const UploadResult &result);
    void ButIsTrue(bool done);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The table with its columns and settings, no rows.
    void createTable();
    // The window's uploads go to the history.
    void recordUploads();
    // Keys and accessible names.
    void setUpKeyboard();
    // "选择删除" on `row`, the row selected when it was asked for.
    void deleteRow(int row);
    // The row's link on the clipboard; false when it has none.
    bool copyLinkOf(int row);
    // "复制网络链接" without its message box.
    void copyLinkWithoutBox(int row);

    QLabel *lable = nullptr;
    QPushButton *butadd = nullptr;
    QPushButton *butup = nullptr;
    QTableWidget *tableWidget = nullptr;
    QString cwd;
    QLabel *lable3 = nullptr;
    QPushButton *but_close = nullptr;
    // The rows, their states, and the batch with its worker.
    ImageList *images = nullptr;
    ImagePreview *preview = nullptr;
    ClipboardPaste *paste = nullptr;
    // Whether the drag over the window holds a file a drop would take.
    bool dragTakesAny = false;
    HistoryRecorder *history = nullptr;
};

#endif // MABREXPIC_H
