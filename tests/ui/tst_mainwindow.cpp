// The main window as start-up shows it.
#include "support/modaldriver.h"
#include "support/testmain.h"
#include "support/testresources.h"
#include "ui/mabrexpic.h"

#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

// Each test builds a window of its own, so none sees what another changed. Most read the state the
// constructor leaves; the last one sets off the signals and looks at what opens.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resourcesAreReadable();
    void windowSizeTitleIcon();
    void centredOnAvailableArea();
    void childrenInCreationOrder();
    void sponsorLink();
    void buttons();
    void tableSetUp();
    void widgetsReachTheirSlots();

private:
    template<typename T> static T *child(const MabrexPic &window, const QString &text = QString());
};

// Returns the first descendant of type T, or null. A null `text`, the default, accepts any widget;
// otherwise the widget's "text" property must equal it exactly, as with the two buttons, which
// differ in nothing else the search sees.
template<typename T> T *TestMainWindow::child(const MabrexPic &window, const QString &text)
{
    for (T *widget : window.findChildren<T *>()) {
        if (text.isNull() || widget->property("text").toString() == text)
            return widget;
    }
    return nullptr;
}

void TestMainWindow::initTestCase()
{
    // Done before any window is built, since the ":/" paths find nothing until the resources are
    // registered.
    registerQuorbelResources();
}

void TestMainWindow::resourcesAreReadable()
{
    // An image that cannot be found or decoded has size 0 by 0, so the size check covers loading
    // too.
    const QImage icon(QStringLiteral(":/ic.ico"));
    QCOMPARE(icon.size(), QSize(64, 64));
    QVERIFY(icon.hasAlphaChannel());
    QCOMPARE(icon.depth(), 32);
    const QImage card(QStringLiteral(":/wx.jpg"));
    QCOMPARE(card.size(), QSize(436, 466));
    QVERIFY(!card.isGrayscale());
}

void TestMainWindow::windowSizeTitleIcon()
{
    MabrexPic window;
    QVERIFY(!window.isVisible()); // start-up shows it, not the constructor
    QVERIFY(window.isWindow());
    QCOMPARE(window.size(), QSize(1160, 700));
    // Minimum and maximum both equal the size, which is what fixes it.
    QCOMPARE(window.minimumSize(), QSize(1160, 700));
    QCOMPARE(window.maximumSize(), QSize(1160, 700));
    QCOMPARE(window.windowTitle(),
        QStringLiteral(
            "免费图床工具(阿里，腾讯，百度，搜狗，小米，头条，牛图) Quorbel by: ravlow"));
    // Comes before first(), which must not be called on an empty list.
    QVERIFY(!window.windowIcon().availableSizes().isEmpty());
    QCOMPARE(window.windowIcon().availableSizes().first(), QSize(64, 64));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asks for more than the maximum; 1300 by 800 must be cut back to 1160 by 700.
    window.resize(1300, 800);
    QCOMPARE(window.size(), QSize(1160, 700));
}

void TestMainWindow::centredOnAvailableArea()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    MabrexPic window;
    // QRect's centre is rounded down: for 1160 by 700 it lies at 1159 / 2 = 579 and 699 / 2 = 349
    // from the top left corner. On an area of 1920 by 1080 at 0,0 the centre is 959,539 and the
    // window starts at 380,190.
    QCOMPARE(window.frameGeometry().topLeft(), area.center() - QPoint(579, 349));
}

void TestMainWindow::childrenInCreationOrder()
{
    // Qt's default tab order is the order of creation, so changing this order also changes how Tab
    // moves through the window.
    MabrexPic window;
    QList<QWidget *> widgets;
    // The window's children may include objects that are not widgets; the cast drops those.
    for (QObject *object : window.children()) {
        if (auto *widget = qobject_cast<QWidget *>(object))
            widgets << widget;
    }
    QCOMPARE(widgets.size(), 4);
    QVERIFY(qobject_cast<QLabel *>(widgets[0]));
    QCOMPARE(qobject_cast<QPushButton *>(widgets[1])->text(), QStringLiteral("添加图片"));
    QCOMPARE(qobject_cast<QPushButton *>(widgets[2])->text(), QStringLiteral("上传图片"));
    QVERIFY(qobject_cast<QTableWidget *>(widgets[3]));
}

void TestMainWindow::sponsorLink()
{
    MabrexPic window;
    const QLabel *link = child<QLabel>(window);
    QVERIFY(link);
    QCOMPARE(link->text(), QStringLiteral("<a href=\"#\" style=\"color:red\">赞助</a>"));
    QVERIFY(Qt::mightBeRichText(link->text()));
    // With this on, the label would open the address itself and not emit linkActivated, and the
    // sponsor dialog would never appear.
    QVERIFY(!link->openExternalLinks());
    QCOMPARE(link->geometry(), QRect(690, 620, 150, 60));
    // family() gives the name that was asked for, not the font the system found for it, so this
    // holds on machines without that font.
    QCOMPARE(link->font().family(), QStringLiteral("Roman times"));
    QCOMPARE(link->font().pointSize(), 12);
    QCOMPARE(link->font().weight(), int(QFont::Bold));
}

void TestMainWindow::buttons()
{
    MabrexPic window;
    const QPushButton *add = child<QPushButton>(window, QStringLiteral("添加图片"));
    const QPushButton *upload = child<QPushButton>(window, QStringLiteral("上传图片"));
    QVERIFY(add && upload);
    // Each button is 150 wide with 20 between: the first ends at 500, the second runs from 520 to
    // 670, and the sponsor link follows at 690.
    QCOMPARE(add->geometry(), QRect(350, 620, 150, 60));
    QCOMPARE(upload->geometry(), QRect(520, 620, 150, 60));
    QVERIFY(add->isEnabled());
    QVERIFY(upload->isEnabled());
}

void TestMainWindow::tableSetUp()
{
    MabrexPic window;
    const QTableWidget *table = child<QTableWidget>(window);
    QVERIFY(table);
    // Leaves 10 on either side of the 1160 wide window. The table ends at 610, 10 above the
    // buttons.
    QCOMPARE(table->geometry(), QRect(10, 10, 1140, 600));
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 7);
    const QStringList headers {
        "ID", "图片名称", "图片路径", "图片大小", "网络图片", "图床网站", "状态"};
    // Together 1135, which fits the table's width of 1140.
    const QList<int> widths {50, 150, 300, 100, 300, 100, 135};
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(table->horizontalHeaderItem(column)->text(), headers[column]);
        QCOMPARE(table->columnWidth(column), widths[column]);
    }
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->showGrid());
    // With this policy the table emits customContextMenuRequested instead of handling the request
    // itself; the menu depends on that signal.
    QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Each widget's signal reaches the slot that answers it: seen by what the slot opens.
void TestMainWindow::widgetsReachTheirSlots()
{
    MabrexPic window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString dialogTitle;
    // Each callback is set before its signal and closes what opened. The comparison after the
    // signal does not wait, so the slot must have shown the dialog and returned from it by then.
    whenShown<QDialog>([&](QDialog *dialog) {
        dialogTitle = dialog->windowTitle();
        dialog->reject();
    });
    emit child<QLabel>(window)->linkActivated(QStringLiteral("#"));
    QCOMPARE(dialogTitle, QStringLiteral("赞助作者"));

    QString fileDialogTitle;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        fileDialogTitle = dialog->windowTitle();
        dialog->reject();
    });
    child<QPushButton>(window, QStringLiteral("添加图片"))->click();
    QCOMPARE(fileDialogTitle, QStringLiteral("选取文件"));

    QString message;
    // The table is empty in this new window, so the upload button answers with a message and
    // starts no upload.
    whenShown<QMessageBox>([&](QMessageBox *box) {
        message = box->text();
        box->accept();
    });
    child<QPushButton>(window, QStringLiteral("上传图片"))->click();
    QCOMPARE(message, QStringLiteral("请添加上传图片!"));

    int entries = 0;
    whenShown<QMenu>([&](QMenu *menu) {
        entries = menu->actions().size();
        menu->close();
    });
    QTableWidget *table = child<QTableWidget>(window);
    // Emitted directly, with no row in the table: the menu opens with its six entries even then.
    emit table->customContextMenuRequested(QPoint(20, 20));
    QCOMPARE(entries, 6);
}

QUORBEL_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
