// The window from the keyboard: keys pressed through the window system, as a user's are, and
// the names a screen reader reads.
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace WindowDriver;

namespace {

const QString kUntouched = QStringLiteral("untouched");

QString accessibleName(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabMovesBetweenTableAndButtons_data();
    void tabMovesBetweenTableAndButtons();
    void arrowsMoveBetweenRows();
    void deleteRemovesSelectedRow_data();
    void deleteRemovesSelectedRow();
    void menuKeysOpenMenuAtSelectedRow_data();
    void menuKeysOpenMenuAtSelectedRow();
    void copyTakesSelectedRowsLink_data();
    void copyTakesSelectedRowsLink();
    void hostBoxFromTheKeyboard();
    void accessibleNames();

private:
    void addRows(int count);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Makes `row` the current row without selecting it, as Ctrl+arrows do.
    void setCurrentOnly(int row, int column);

    WindowFixture fixture;
    RelayProcess relay;
    MabrexPic *window = nullptr;
};

void TestKeyboard::initTestCase()
{
    QVERIFY(fixture.setUp());
    QVERIFY(relay.start());
}

void TestKeyboard::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    QVERIFY(fixture.activateWindow());
    QApplication::clipboard()->setText(kUntouched);
}

void TestKeyboard::cleanup()
{
    QVERIFY(fixture.closeWindow());
    window = nullptr;
}

void TestKeyboard::addRows(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << fixture.makeImage(QStringLiteral("cat %1.png").arg(i + 1));
    if (count == 0)
        return;
    QVERIFY(dropFiles(window, fileUrls(paths)));
    QTRY_COMPARE(table(*window)->rowCount(), count);
}

void TestKeyboard::press(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);
}

void TestKeyboard::setCurrentOnly(int row, int column)
{
    QTableWidget *tableWidget = table(*window);
    tableWidget->selectionModel()->setCurrentIndex(
        tableWidget->model()->index(row, column), QItemSelectionModel::NoUpdate);
}

void TestKeyboard::tabMovesBetweenTableAndButtons_data()
{
    QTest::addColumn<int>("rows");
    QTest::addRow("empty table") << 0;
    QTest::addRow("three rows, each with its host box") << 3;
}

void TestKeyboard::tabMovesBetweenTableAndButtons()
{
    QFETCH(int, rows);
    addRows(rows);
    if (rows > 0)
        selectRow(*window, 1);
    QWidget *tableWidget = table(*window);
    QWidget *add = button(*window, QStringLiteral("添加图片"));
    QWidget *upload = button(*window, QStringLiteral("上传图片"));
    tableWidget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), tableWidget);

    const QList<QWidget *> forward {add, upload, tableWidget, add};
    for (QWidget *expected : forward) {
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    const QList<QWidget *> backward {tableWidget, upload, add, tableWidget};
    for (QWidget *expected : backward) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // The selection stayed where it was.
    if (rows > 0)
        QCOMPARE(table(*window)->selectionModel()->selectedRows().value(0).row(), 1);
}

void TestKeyboard::arrowsMoveBetweenRows()
{
    addRows(3);
    selectRow(*window, 0);
    QTableWidget *tableWidget = table(*window);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(tableWidget->selectionModel()->selectedRows().value(0).row(), 2);
    press(Qt::Key_Up);
    QCOMPARE(tableWidget->selectionModel()->selectedRows().value(0).row(), 1);
    QCOMPARE(QApplication::focusWidget(), tableWidget);
}

void TestKeyboard::deleteRemovesSelectedRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<int>("current"); // a row the current cell is moved to; -1: left alone
    QTest::addColumn<bool>("onHostBox"); // the focus on the selected row's host box
    QTest::addColumn<QStringList>("ids"); // afterwards
    QTest::addColumn<QStringList>("traces");
    const QStringList deleted {"选择删除"};
    QTest::addRow("middle row") << 3 << 1 << -1 << false << QStringList({"1", "3"}) << deleted;
    QTest::addRow("selected row, not the current one")
        << 3 << 2 << 0 << false << QStringList({"1", "2"}) << deleted;
    QTest::addRow("focus on its host box")
        << 3 << 0 << -1 << true << QStringList({"2", "3"}) << deleted;
    QTest::addRow("no selection") << 2 << -1 << -1 << false << QStringList({"1", "2"}) << deleted;
    QTest::addRow("empty table") << 0 << -1 << -1 << false << QStringList() << QStringList();
}

void TestKeyboard::deleteRemovesSelectedRow()
{
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(int, current);
    QFETCH(bool, onHostBox);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, traces);
    addRows(rows);
    if (selected >= 0)
        selectRow(*window, selected);
    if (current >= 0)
        setCurrentOnly(current, 2);
    if (onHostBox) {
        hostBox(*window, selected)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), hostBox(*window, selected));
    }

    TraceCapture trace;
    ModalWatch modals;
    press(Qt::Key_Delete);
    QStringList after;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        after << cell(*window, row, 0);
    QCOMPARE(after, ids);
    QCOMPARE(trace.lines(), traces);
    QCOMPARE(modals.seen, QStringList());
}

void TestKeyboard::menuKeysOpenMenuAtSelectedRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onHostBox"); // the focus on the selected row's host box
    QTest::addRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << false;
    QTest::addRow("Shift+F10 on a host box") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
    QTest::addRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier) << false;
    QTest::addRow("Menu key on a host box") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
}

void TestKeyboard::menuKeysOpenMenuAtSelectedRow()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, onHostBox);
    addRows(4);
    selectRow(*window, 2);
    setCurrentOnly(0, 1);
    if (onHostBox) {
        hostBox(*window, 2)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), hostBox(*window, 2));
    }
    QTableWidget *tableWidget = table(*window);
    const QRect rowRect = tableWidget->visualItemRect(tableWidget->item(2, 1));
    const QRect rowOnScreen(
        tableWidget->viewport()->mapToGlobal(rowRect.topLeft()), rowRect.size());

    QStringList entries;
    QPoint menuAt;
    whenShown<QMenu>([&](QMenu *menu) {
        for (const QAction *action : menu->actions())
            entries << action->text();
        menuAt = menu->pos();
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("选择删除"))
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    TraceCapture trace;
    if (key == Qt::Key_Menu) {
        // The platform turns the Menu key into this request to the window (the offscreen
        // platform, having no keyboard, does not), which goes on to the focus widget.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
        QApplication::sendEvent(window->windowHandle(), &request);
    } else {
        press(key, Qt::KeyboardModifiers(modifiers));
    }
    QTRY_VERIFY2(!entries.isEmpty(), "waited for the menu to open");
    QCOMPARE(entries,
        QStringList({"添加图片", "复制名称", "复制网络链接", "上传文件", "清空表格", "选择删除"}));
    QVERIFY2(rowOnScreen.contains(menuAt),
        qPrintable(QStringLiteral("menu at %1,%2").arg(menuAt.x()).arg(menuAt.y())));
    // The entry acted on the selected row, not on the current one.
    QTRY_COMPARE(tableWidget->rowCount(), 3);
    QCOMPARE(cell(*window, 0, 1), QStringLiteral("cat 1.png"));
    QCOMPARE(cell(*window, 2, 1), QStringLiteral("cat 4.png"));
    QCOMPARE(trace.lines().size(), 2);
    QVERIFY(trace.lines().at(0).startsWith(QStringLiteral("pos ")));
    QCOMPARE(trace.lines().at(1), QStringLiteral("选择删除"));
}

void TestKeyboard::copyTakesSelectedRowsLink_data()
{
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<bool>("copied");
    QTest::addRow("selected row with a link") << 1 << true << true;
    QTest::addRow("selected row without a link") << 1 << false << false;
    QTest::addRow("no selection, links in the table") << -1 << true << false;
}

void TestKeyboard::copyTakesSelectedRowsLink()
{
    QFETCH(int, selected);
    QFETCH(bool, uploaded);
    QFETCH(bool, copied);
    addRows(2);
    if (uploaded) {
        QVERIFY(runBatch(*window, 60000));
        QCOMPARE(statuses(*window), QStringList({"上传成功", "上传成功"}));
    }
    if (selected >= 0)
        selectRow(*window, selected);
    // The current cell is another row's path: the view's own copy would take it.
    setCurrentOnly(0, 2);
    table(*window)->setFocus();

    TraceCapture trace;
    ModalWatch modals;
    press(Qt::Key_C, Qt::ControlModifier);
    if (copied) {
        const QString link = cell(*window, selected, 4);
        QVERIFY(link.startsWith(QStringLiteral("https://localhost:")));
        QCOMPARE(QApplication::clipboard()->text(), link);
        QCOMPARE(trace.lines(), QStringList(QStringLiteral("复制网络地址")));
    } else {
        QCOMPARE(QApplication::clipboard()->text(), kUntouched);
        QCOMPARE(trace.lines(), QStringList());
    }
    QCOMPARE(modals.seen, QStringList());
}

void TestKeyboard::hostBoxFromTheKeyboard()
{
    addRows(2);
    selectRow(*window, 1);
    QComboBox *box = hostBox(*window, 1);
    QCOMPARE(box->currentText(), QStringLiteral("阿里"));
    QString offered;
    // The box's popup: its list inside a frame of the toolkit's own.
    whenShown<QFrame>([&](QFrame *popup) {
        QListView *list = popup->findChild<QListView *>();
        QVERIFY(list);
        offered = list->currentIndex().data().toString();
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    });
    press(Qt::Key_F4);
    QTRY_COMPARE(box->currentText(), box->itemText(1));
    QCOMPARE(offered, QStringLiteral("阿里"));
    QCOMPARE(hostBox(*window, 0)->currentText(), QStringLiteral("阿里"));
    // The table keeps the window's focus. (The offscreen platform leaves the closed popup as
    // the active window, so the application's focus widget tells nothing here.)
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(table(*window)));
}

void TestKeyboard::accessibleNames()
{
    addRows(2);
    QCOMPARE(accessibleName(table(*window)), QStringLiteral("图片列表"));
    QCOMPARE(
        accessibleName(button(*window, QStringLiteral("添加图片"))), QStringLiteral("添加图片"));
    QCOMPARE(
        accessibleName(button(*window, QStringLiteral("上传图片"))), QStringLiteral("上传图片"));
    QCOMPARE(accessibleName(window->findChild<QLabel *>()), QStringLiteral("赞助"));

    QComboBox *box = hostBox(*window, 1);
    QCOMPARE(accessibleName(box), QStringLiteral("阿里"));
    box->setCurrentIndex(box->findText(QStringLiteral("百度")));
    QCOMPARE(accessibleName(box), QStringLiteral("百度"));
    QCOMPARE(accessibleName(hostBox(*window, 0)), QStringLiteral("阿里"));
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description),
        QStringLiteral("图床网站"));
}

QUORBEL_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
