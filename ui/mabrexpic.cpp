#include "mabrexpic.h"

#include "hostboxdelegate.h"
#include "imagepreview.h"
#include "imagetable.h"
#include "imagetablewidget.h"
#include "plaintooltips.h"
#include "rowstates.h"
#include "statusdelegate.h"
#include "upload/upfile_pic.h"

#include <QAbstractItemView>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

namespace {

const QSize kWindowSize(1160, 700);
const char kWindowTitle[]
    = "免费图床工具(阿里，腾讯，百度，搜狗，小米，头条，牛图) Quorbel by: ravlow";
const char kSponsorLink[] = "<a href=\"#\" style=\"color:red\">赞助</a>";
const QRect kSponsorGeometry(690, 620, 150, 60);
const QRect kAddGeometry(350, 620, 150, 60);
const QRect kUploadGeometry(520, 620, 150, 60);
const QRect kTableGeometry(10, 10, 1140, 600);
const char *const kHeaders[]
    = {"ID", "图片名称", "图片路径", "图片大小", "网络图片", "图床网站", "状态"};
const int kColumnWidths[] = {50, 150, 300, 100, 300, 100, 135};

} // namespace

MabrexPic::MabrexPic()
{
    resize(kWindowSize);
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setFixedSize(size());
    setWindowIcon(QIcon(QStringLiteral(":/ic.ico")));

    QRect frame = frameGeometry();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());

    lable = new QLabel(this);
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

    tableWidget = new ImageTableWidget(this);
    tableWidget->setGeometry(kTableGeometry);
    tableWidget->setColumnCount(ImageTable::ColumnCount);
    tableWidget->setRowCount(0);
    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableWidget, &QTableWidget::customContextMenuRequested, this, &MabrexPic::generateMenu);
    QStringList headers;
    for (const char *header : kHeaders)
        headers << QString::fromUtf8(header);
    tableWidget->setHorizontalHeaderLabels(headers);
    tableWidget->verticalHeader()->setVisible(false);
    for (int column = 0; column < ImageTable::ColumnCount; ++column)
        tableWidget->setColumnWidth(column, kColumnWidths[column]);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setShowGrid(true);
    rowStates = new RowStates(tableWidget);
    tableWidget->setItemDelegateForColumn(
        ImageTable::StatusColumn, new StatusDelegate(rowStates, tableWidget));
    tableWidget->setItemDelegateForColumn(ImageTable::HostColumn, new HostBoxDelegate(tableWidget));
    // The relay's words in a failed row's tooltip are shown as they are, never as markup.
    new PlainToolTips(tableWidget);
    preview = new ImagePreview(tableWidget, rowStates);

    // Files dropped on the table or anywhere else reach the window: no child takes drops.
    setAcceptDrops(true);
    setUpKeyboard();
}

int MabrexPic::rowStateCount() const
{
    return rowStates->count();
}

MabrexPic::~MabrexPic()
{
    if (my_thread) {
        my_thread->stop();
        my_thread->wait();
    }
}
