#ifndef MABREXPIC_H
#define MABREXPIC_H

#include "upload/get_size.h"
#include "upload/relayendpoint.h"
#include "upload/uploadlimits.h"
#include "upload/uploadresult.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class ClipboardPaste;
class ImagePreview;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class RowStates;
class upfile_pic;

// The one window: the image table, "添加图片", "上传图片" and the sponsor link. Image files can
// also be dropped anywhere on it, and files or an image pasted with Ctrl+V.
class MabrexPic : public QWidget
{
    Q_OBJECT

public:
    MabrexPic();
    // Ends a batch still uploading, so no worker outlives the window.
    ~MabrexPic() override;

    // Where later batches upload to. Always the build's relay, except in tests.
    void setRelay(const RelayEndpoint &relay) { this->relay = relay; }
    // The bounds later batches hold each request to. The defaults, except in tests.
    void setLimits(const UploadLimits &limits) { this->limits = limits; }
    // For tests: how many rows the window keeps anything for beyond their cells.
    int rowStateCount() const;

    // Each local image file among `urls` becomes a row, in order, as a drop makes them; the
    // rest are refused with a trace line each. The first hundred files are rows when it
    // returns; more are added in slices between events, so that the window keeps answering. A
    // call while slices are pending adds its files behind them; closing the window or
    // "清空表格" drops those not yet added.
    void addImageFiles(const QList<QUrl> &urls);

public slots:
    void wxbox_click();
    void pladmin();
    void startThread();
    void generateMenu(const QPoint &pos);
    void showProgress(int rows, qint64 sent, qint64 total);
    void addItem(const UploadResult &result);
    void ButIsTrue(bool done);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Sizes the file and appends its row, as a pick in the dialog and a drop both do; false
    // when the file has no size and no row was added.
    bool appendImageRow(const QString &path);
    // The two halves of it: the size (negative, with a trace line, when there is none), and
    // the cells of the empty row `n`.
    FileSize sizeImageFile(const QString &path);
    void fillImageRow(int n, const QString &path, const FileSize &info);
    void addFileSlice();
    void dropPendingFiles();
    // Keys and accessible names; the table's menu opens at the selected row from the keyboard.
    void setUpKeyboard();
    void makeHostBoxAccessible(QComboBox *box);
    // The row every menu entry and key acts on; -1 when none is selected.
    int selectedRow() const;
    QPoint selectedRowPoint();
    // "选择删除" on `row`, the row selected when it was asked for.
    void deleteRow(int row);
    // The row's link on the clipboard; false when it has none.
    bool copyLinkOf(int row);
    // "复制网络链接" without its message box.
    void copySelectedLink();
    void openSelectedHostBox();

    QLabel *lable = nullptr;
    QPushButton *butadd = nullptr;
    QPushButton *butup = nullptr;
    QTableWidget *tableWidget = nullptr;
    QPointer<upfile_pic> my_thread;
    QComboBox *cbox = nullptr;
    QString cwd;
    QLabel *lable3 = nullptr;
    QPushButton *but_close = nullptr;
    // Each row's serial and all the window keeps of it beyond its cells.
    RowStates *rowStates = nullptr;
    ImagePreview *preview = nullptr;
    ClipboardPaste *paste = nullptr;
    // Whether the drag over the window holds a file a drop would take.
    bool dragTakesAny = false;
    // Files given to addImageFiles that are not rows yet, in order, and what adds the next
    // slice of them.
    QList<QUrl> pendingFiles;
    QTimer *fileSlices = nullptr;
    double sliceFileMs = 0; // how long a file of the last slice took
    QElapsedTimer sinceSlice; // since the last slice of a drop still being added ended
    RelayEndpoint relay = RelayEndpoint::build();
    UploadLimits limits;
};

#endif // MABREXPIC_H
