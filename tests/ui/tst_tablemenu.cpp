// The table's context menu, driven through the real popup and message boxes.
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"
#include "upload/upfile_pic.h"

#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace WindowDriver;

namespace {

// Records, and answers, every message box or file dialog that opens while it lives.
class ModalSpy
{
public:
    ModalSpy()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << box->windowTitle() + QLatin1Char('/') + box->text();
                linesWhileOpen = trace ? trace->lines() : QStringList();
                box->accept();
            } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                seen << QStringLiteral("file dialog");
                dialog->reject();
            }
        });
        timer.start();
    }

    QStringList seen;
    QStringList linesWhileOpen;
    const TraceCapture *trace = nullptr;

private:
    QTimer timer;
};

} // namespace

class TestTableMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void entriesInOrder();
    void dismissChangesNothing();
    void entries_data();
    void entries();
    void deleteMiddleKeepsIds();
    void clearFiveRows();

private:
    void addRows(int count);
    void uploadAll();

    WindowFixture fixture;
    RelayProcess relay;
    MabrexPic *window = nullptr;
};

void TestTableMenu::initTestCase()
{
    QVERIFY(fixture.setUp());
    QVERIFY(relay.start());
}

void TestTableMenu::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
}

void TestTableMenu::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestTableMenu::addRows(int count)
{
    for (int i = 0; i < count; ++i) {
        addImage(*window, fixture.makeImage(QStringLiteral("cat %1.png").arg(i + 1)));
    }
}

void TestTableMenu::uploadAll()
{
    QVERIFY(runBatch(*window, 60000));
}

void TestTableMenu::entriesInOrder()
{
    QStringList texts;
    bool plain = true;
    whenShown<QMenu>([&](QMenu *menu) {
        for (const QAction *action : menu->actions()) {
            texts << action->text();
            plain = plain && action->isEnabled() && !action->isSeparator()
                && action->icon().isNull() && action->shortcut().isEmpty();
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    emit table(*window)->customContextMenuRequested(QPoint(3, 4));
    QCOMPARE(texts,
        QStringList({"添加图片", "复制名称", "复制网络链接", "上传文件", "清空表格", "选择删除"}));
    QVERIFY(plain);
}

void TestTableMenu::dismissChangesNothing()
{
    addRows(2);
    selectRow(*window, 1);
    TraceCapture trace;
    ModalSpy spy;
    chooseFromMenu(*window, QString());
    QCOMPARE(table(*window)->rowCount(), 2);
    QVERIFY(spy.seen.isEmpty());
    QCOMPARE(trace.lines().size(), 1);
    QVERIFY(trace.lines().first().startsWith(QStringLiteral("pos ")));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
}

void TestTableMenu::entries_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("boxes"); // what opened, in order
    QTest::addColumn<QString>("clipboard"); // expected afterwards
    QTest::addColumn<QStringList>("traces"); // after the "pos" line
    QTest::addColumn<int>("rowsAfter");

    const QString none = QStringLiteral("untouched");
    const QStringList nothing;
    QTest::addRow("empty: add image")
        << 0 << -1 << false << "添加图片" << QStringList("file dialog") << none
        << QStringList({"", "取消选择"}) << 0;
    QTest::addRow("empty: copy name")
        << 0 << -1 << false << "复制名称" << nothing << none << nothing << 0;
    QTest::addRow("empty: copy link")
        << 0 << -1 << false << "复制网络链接" << nothing << none << nothing << 0;
    QTest::addRow("empty: upload") << 0 << -1 << false << "上传文件"
                                   << QStringList("提示/请添加上传图片!") << none << nothing << 0;
    QTest::addRow("empty: clear") << 0 << -1 << false << "清空表格" << nothing << none
                                  << QStringList({"清空表格", "表格有 0"}) << 0;
    QTest::addRow("empty: delete")
        << 0 << -1 << false << "选择删除" << nothing << none << nothing << 0;
    QTest::addRow("no selection: copy name")
        << 2 << -1 << false << "复制名称" << nothing << none << nothing << 2;
    QTest::addRow("no selection: copy link")
        << 2 << -1 << true << "复制网络链接" << nothing << none << nothing << 2;
    QTest::addRow("no selection: delete")
        << 2 << -1 << false << "选择删除" << nothing << none << QStringList("选择删除") << 2;
    QTest::addRow("selected: copy name")
        << 2 << 1 << false << "复制名称" << QStringList("提示/复制名称成功!") << "cat 2.png"
        << QStringList("复制图片名称") << 2;
    QTest::addRow("selected, no link: copy link")
        << 2 << 1 << false << "复制网络链接" << nothing << none << nothing << 2;
    QTest::addRow("selected, link: copy link")
        << 2 << 1 << true << "复制网络链接" << QStringList("提示/复制网络链接成功!")
        << "<link of row 1>" << QStringList("复制网络地址") << 2;
    QTest::addRow("selected: delete")
        << 2 << 0 << false << "选择删除" << nothing << none << QStringList("选择删除") << 1;
}

void TestTableMenu::entries()
{
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(bool, uploaded);
    QFETCH(QString, entry);
    QFETCH(QStringList, boxes);
    QFETCH(QString, clipboard);
    QFETCH(QStringList, traces);
    QFETCH(int, rowsAfter);

    addRows(rows);
    if (uploaded)
        uploadAll();
    if (selected >= 0)
        selectRow(*window, selected);
    if (clipboard == QLatin1String("<link of row 1>")) {
        clipboard = cell(*window, 1, 4);
        QVERIFY(clipboard.startsWith(QStringLiteral("https://localhost:")));
    }

    TraceCapture trace;
    ModalSpy spy;
    spy.trace = &trace;
    chooseFromMenu(*window, entry);

    QCOMPARE(spy.seen, boxes);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
    QStringList lines = trace.lines();
    QVERIFY(!lines.isEmpty() && lines.takeFirst().startsWith(QStringLiteral("pos ")));
    QCOMPARE(lines, traces);
    // A confirmation's trace line comes only once its box is closed.
    for (const QString &line : traces)
        QVERIFY(!spy.linesWhileOpen.contains(line) || spy.seen.isEmpty());
    QCOMPARE(table(*window)->rowCount(), rowsAfter);
}

void TestTableMenu::deleteMiddleKeepsIds()
{
    addRows(3);
    selectRow(*window, 1);
    chooseFromMenu(*window, QStringLiteral("选择删除"));
    QCOMPARE(table(*window)->rowCount(), 2);
    QCOMPARE(cell(*window, 0, 0), QStringLiteral("1"));
    QCOMPARE(cell(*window, 1, 0), QStringLiteral("3"));
    QCOMPARE(cell(*window, 1, 1), QStringLiteral("cat 3.png"));
}

void TestTableMenu::clearFiveRows()
{
    addRows(5);
    TraceCapture trace;
    chooseFromMenu(*window, QStringLiteral("清空表格"));
    QCOMPARE(table(*window)->rowCount(), 0);
    QCOMPARE(trace.lines().mid(1),
        QStringList({"清空表格", "表格有 5", "当前I的值 0", "当前I的值 1", "当前I的值 2",
            "当前I的值 3", "当前I的值 4"}));
    addRows(1);
    QCOMPARE(cell(*window, 0, 0), QStringLiteral("1"));
}

QUORBEL_TEST_MAIN(TestTableMenu)
#include "tst_tablemenu.moc"
