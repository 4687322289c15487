/*
 * Builds the window and joins its parts; the rows, their states and the upload batch live in
 * ImageList, to which the slots here hand over. A click on "上传图片" runs startThread, which starts a
 * batch; the worker announced for it is connected to the window's slots, these pass its reports
 * back to ImageList, and the results announced from there feed the history. The constructor's
 * order counts: the table comes first, then ImageList, then the delegates, preview, keys and
 * recording that use them. On the way out the batch is stopped before the history is finished.
 */
#include "mabrexpic.h"

#include "hostboxdelegate.h"
#include "imagefiles.h"
#include "imagelist.h"
#include "imagepreview.h"
#include "imagetable.h"
#include "imagetablewidget.h"
#include "plaintooltips.h"
#include "rowstates.h"
#include "sponsorlink.h"
#include "statusdelegate.h"
#include "history/historypaths.h"
#include "history/historyrecorder.h"
#include "reupload/uploadrecord.h"
#include "upload/trace.h"
#include "upload/upfile_pic.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

namespace {

const QSize kWindowSize(1160, 700);
const char kWindowTitle[]
    = "免费图床工具(阿里，腾讯，百度，搜狗，小米，头条，牛图) Quorbel by: ravlow";
// The href leads nowhere; it is there because a label emits linkActivated only for an anchor.
const char kSponsorLink[] = "<a href=\"#\" style=\"color:red\">赞助</a>";
const QRect kSponsorGeometry(690, 620, 150, 60);
const QRect kAddGeometry(350, 620, 150, 60);
const QRect kUploadGeometry(520, 620, 150, 60);
// No layout is used, so these numbers must fit together: the table ends at y = 610, the buttons
// span 620 to 680, and the window is 700 high.
const QRect kTableGeometry(10, 10, 1140, 600);
// In the order of ImageTable::Column, one entry for each; a column moved there must move here and
// in the widths too.
const char *const kHeaders[]
    = {"ID", "图片名称", "图片路径", "图片大小", "网络图片", "图床网站", "状态"};
// They add up to 1135, just inside the table's width of 1140.
const int kColumnWidths[] = {50, 150, 300, 100, 300, 100, 135};
const char kDialogTitle[] = "选取文件";
const char kNoImagesText[] = "请添加上传图片!";

// Windows' own dialog splits one filter's patterns on semicolons; Qt's dialog splits on blanks.
QString imageFilter()
{
#ifdef Q_OS_WIN
    const QLatin1Char separator(';');
#else
    const QLatin1Char separator(' ');
#endif
    // With two patterns *.a and *.b this gives "Images Files (*.a;*.b)" on Windows and "Images
    // Files (*.a *.b)" elsewhere.
    return QStringLiteral("Images Files (") + ImageFiles::patterns().join(separator)
        + QLatin1Char(')');
}

} // namespace

MabrexPic::MabrexPic()
{
    resize(kWindowSize);
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    // The children sit at fixed positions and would not follow a resize.
    setFixedSize(size());
    setWindowIcon(QIcon(QStringLiteral(":/ic.ico")));

    // Centres on the screen area left free by taskbars: with 1920x1040 free at the origin, the
    // 1160x700 window lands at (380, 170). Without a primary screen the position stays as it was.
    QRect frame = frameGeometry();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());

    lable = new SponsorLink(this);
    lable->setText(QString::fromUtf8(kSponsorLink));
    lable->setGeometry(kSponsorGeometry);
    lable->setFont(QFont(QStringLiteral("Roman times"), 12, QFont::Bold));
    connect(lable, &QLabel::linkActivated, this, &MabrexPic::wxbox_click);

    butadd = new QPushButton(QStringLiteral("添加图片"), this);
    butadd->setGeometry(kAddGeometry);
    connect(butadd, &QPushButton::clicked, this, &MabrexPic::pladmin);

    butup = new QPushButton(QStringLiteral("上传图片"), this);
    butup->setGeometry(kUploadGeometry);
    connect(butup, &QPushButton::clicked, this, &MabrexPic::startThread);

    createTable();
    images = new ImageList(tableWidget, this);
    connect(images, &ImageList::batchRunningChanged, butup,
        [this](bool running) { butup->setEnabled(!running); });
    // Each batch's worker reports to the window's slots, which hand over to the rows' owner.
    connect(images, &ImageList::workerCreated, this, [this](upfile_pic *worker) {
        // The worker is announced before it starts, so no report is missed. With the window as
        // receiver, a signal emitted on the worker's thread is queued and its slot runs on the
        // window's thread, where widgets may be touched.
        connect(worker, &upfile_pic::progress, this, &MabrexPic::showProgress);
        // The read result, not the bare reply: the worker has already told a refusal from no
        // reply.
        connect(worker, &upfile_pic::uploaded, this, &MabrexPic::addItem);
        connect(worker, &upfile_pic::bools, this, &MabrexPic::ButIsTrue);
    });
    tableWidget->setItemDelegateForColumn(
        ImageTable::StatusColumn, new StatusDelegate(images->states(), tableWidget));
    tableWidget->setItemDelegateForColumn(ImageTable::HostColumn, new HostBoxDelegate(tableWidget));
    // The relay's words in a failed row's tooltip are shown as they are, never as markup.
    new PlainToolTips(tableWidget);
    preview = new ImagePreview(tableWidget, images->states());

    // Files dropped on the table or anywhere else reach the window: no child takes drops.
    setAcceptDrops(true);
    setUpKeyboard();
    recordUploads();
}

// Every link is kept, whether or not its row is still there to show it; on a thread of the
// recorder's own, so the window never waits on the database.
void MabrexPic::recordUploads()
{
    history = new HistoryRecorder(HistoryPaths::databasePath(), QStringLiteral("quorbel"), this);
    connect(history, &HistoryRecorder::problem, this,
        [](const QString &text) { traceLine(QStringLiteral("上传记录: ") + text); });
    connect(images, &ImageList::resultArrived, history,
        [this](const UploadResult &result, const QString &file) {
            // A result without a link leaves no entry. The row number is not taken, since it is -1
            // for a removed row whose link must still be kept.
            if (result.link)
                history->add(UploadRecord::entryFor(result, file, QString()));
        });
}

void MabrexPic::createTable()
{
    tableWidget = new ImageTableWidget(this);
    tableWidget->setGeometry(kTableGeometry);
    // Must precede the header labels, which Qt sets only for columns that exist.
    tableWidget->setColumnCount(ImageTable::ColumnCount);
    tableWidget->setRowCount(0);
    // Without this policy the table never emits customContextMenuRequested.
    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableWidget, &QTableWidget::customContextMenuRequested, this, &MabrexPic::generateMenu);
    QStringList headers;
    for (const char *header : kHeaders)
        headers << QString::fromUtf8(header);
    tableWidget->setHorizontalHeaderLabels(headers);
    tableWidget->verticalHeader()->setVisible(false);
    // Indexes the widths by column, so that array needs at least ColumnCount entries.
    for (int column = 0; column < ImageTable::ColumnCount; ++column)
        tableWidget->setColumnWidth(column, kColumnWidths[column]);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setShowGrid(true);
}

MabrexPic::~MabrexPic()
{
    // The child widgets are deleted only after this body, so the table and the recorder still
    // exist while the worker is waited for.
    images->stopBatch();
    // The entries of the last results are written before the window goes.
    history->finish();
}

void MabrexPic::setRelay(const RelayEndpoint &relay)
{
    images->setRelay(relay);
}

void MabrexPic::setLimits(const UploadLimits &limits)
{
    images->setLimits(limits);
}

int MabrexPic::rowStateCount() const
{
    return images->states()->count();
}

void MabrexPic::addImageFiles(const QList<QUrl> &urls)
{
    images->addFiles(urls);
}

void MabrexPic::pladmin()
{
    // Read anew at each click, so the dialog opens in the process's current directory.
    cwd = QDir::currentPath();
    const QString path
        = QFileDialog::getOpenFileName(this, QString::fromUtf8(kDialogTitle), cwd, imageFilter());
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) {
        traceLine(QString());
        traceLine(QStringLiteral("取消选择"));
        return;
    }
    images->appendPicked(path);
}

void MabrexPic::startThread()
{
    const int rowCount = tableWidget->rowCount();
    traceLine(QStringLiteral("row ") + QString::number(rowCount));
    // startBatch() expects a table with rows, so the empty case ends here with a message.
    if (rowCount == 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QString::fromUtf8(kNoImagesText));
        return;
    }
    images->startBatch();
}

// Adds no row: the result goes into the row that was queued for it, if that is still there.
void MabrexPic::addItem(const UploadResult &result)
{
    images->writeResult(result);
}

// `serial` is the row's lasting key, not its index, which shifts when a row above is removed.
void MabrexPic::showProgress(int serial, qint64 sent, qint64 total)
{
    images->showProgress(serial, sent, total);
}

void MabrexPic::ButIsTrue(bool done)
{
    images->workerReported(done);
}
