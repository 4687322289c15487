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
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <tuple>

using namespace WindowDriver;

namespace {

// init() puts this on the clipboard before each test, so finding it there afterwards shows that
// nothing was copied.
const QString kUntouched = QStringLiteral("untouched");

// Gives a marker text instead of following a null pointer, so a widget without an interface fails
// the comparison with a readable value.
QString accessibleName(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

// The fixture and one relay serve the whole run, while each test and each data row gets a window
// of its own from init(). Selection, focus and host choices therefore never carry over. The tests
// share the helpers below: addRows() fills the table, focusOn() and setCurrentOnly() set the
// starting point, and press() sends the key.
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
    void arrowsInHostColumnMoveRows();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void sponsorFromTheKeyboard_data();
    void sponsorFromTheKeyboard();
    void deleteRemovesSelectedRow_data();
    void deleteRemovesSelectedRow();
    void menuKeysOpenMenuAtSelectedRow_data();
    void menuKeysOpenMenuAtSelectedRow();
    void copyTakesSelectedRowsLink_data();
    void copyTakesSelectedRowsLink();
    void hostBoxOpensOnlyWhenAsked_data();
    void hostBoxOpensOnlyWhenAsked();
    void screenReaderView();

private:
    // Images are named from 1, so row 0 holds "cat 1.png" and row 2 holds "cat 3.png".
    void addRows(int count);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Makes `row` the current row without selecting it, as Ctrl+arrows do.
    void setCurrentOnly(int row, int column);
    // Gives `name` the focus: "table", "host box" (the selected row's) or a button's text.
    void focusOn(const QString &name, int selected);
    QStringList hosts() const;
    int selectedRow() const;

    WindowFixture fixture;
    RelayProcess relay;
    // Taken from the fixture in init() and null again after cleanup(); usable only between the
    // two.
    MabrexPic *window = nullptr;
};

void TestKeyboard::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the test functions, so they may rely on both
    // of these.
    QVERIFY(fixture.setUp());
    QVERIFY(relay.start());
}

void TestKeyboard::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks need this first.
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
    // Fills the table by dropping files on the window, then waits for the rows, so the caller may
    // use them at once. With 0 nothing is dropped and the table stays empty.
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << fixture.makeImage(QStringLiteral("cat %1.png").arg(i + 1));
    if (count == 0)
        return;
    QVERIFY(dropFiles(window, fileUrls(paths)));
    QTRY_COMPARE(table(*window)->rowCount(), count);
}

// Sends the key to the native window, not to a widget, so Qt itself picks the receiver from the
// focus and the shortcuts. Sent straight to a widget, a key would arrive even where the user's
// would not.
void TestKeyboard::press(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);
}

void TestKeyboard::setCurrentOnly(int row, int column)
{
    QTableWidget *tableWidget = table(*window);
    // NoUpdate keeps the selection as it is; the usual way of moving the current cell would select
    // its row as well.
    tableWidget->selectionModel()->setCurrentIndex(
        tableWidget->model()->index(row, column), QItemSelectionModel::NoUpdate);
}

// A name that is neither "table" nor "host box" is looked up as a button's text. `selected` is
// read only for the host box, so callers pass -1 with the other names.
void TestKeyboard::focusOn(const QString &name, int selected)
{
    QWidget *target = nullptr;
    if (name == QLatin1String("table"))
        target = table(*window);
    else if (name == QLatin1String("host box"))
        target = hostBox(*window, selected);
    else
        target = button(*window, name);
    QVERIFY(target);
    target->setFocus();
    // Waits for the application's focus, not just the window's, because that is where the next
    // press() goes.
    QTRY_COMPARE(QApplication::focusWidget(), target);
}

QStringList TestKeyboard::hosts() const
{
    QStringList labels;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        labels << hostBox(*window, row)->currentText();
    return labels;
}

int TestKeyboard::selectedRow() const
{
    // With nothing selected, value(0) gives an invalid index, whose row is -1.
    return table(*window)->selectionModel()->selectedRows().value(0).row();
}

void TestKeyboard::tabMovesBetweenTableAndButtons_data()
{
    QTest::addColumn<int>("rows");
    QTest::addRow("empty table") << 0;
    // The boxes are there to show that Tab passes them by: the expected order is the same with and
    // without rows.
    QTest::addRow("three rows, each with its host box") << 3;
}

void TestKeyboard::tabMovesBetweenTableAndButtons()
{
    QFETCH(int, rows);
    addRows(rows);
    if (rows > 0)
        selectRow(*window, 1);
    QWidget *tableWidget = table(*window);
    QWidget *link = window->findChild<QLabel *>();
    QWidget *add = button(*window, QStringLiteral("添加图片"));
    QWidget *upload = button(*window, QStringLiteral("上传图片"));
    // Starting from the table makes the first Tab test the step from the last widget round to the
    // first.
    tableWidget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), tableWidget);

    // The order in which they were made: the link, the two buttons, the table.
    const QList<QWidget *> forward {link, add, upload, tableWidget, link};
    // The link stands at both ends of the list: five presses go once round and one step further.
    for (QWidget *expected : forward) {
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // Starts from the link, where the forward pass ended, so its first step goes back round to the
    // table.
    const QList<QWidget *> backward {tableWidget, upload, add, link, tableWidget};
    for (QWidget *expected : backward) {
        // Shift+Tab reaches Qt as a key of its own, Backtab, with Shift still held.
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
    // From row 0, two presses down give row 2 and one up gives row 1.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(tableWidget->selectionModel()->selectedRows().value(0).row(), 2);
    press(Qt::Key_Up);
    QCOMPARE(tableWidget->selectionModel()->selectedRows().value(0).row(), 1);
    QCOMPARE(QApplication::focusWidget(), tableWidget);
}

void TestKeyboard::arrowsInHostColumnMoveRows()
{
    addRows(3);
    selectRow(*window, 0);
    QTableWidget *tableWidget = table(*window);
    // Column 4 lies just left of the host boxes in column 5, so one press of Right enters their
    // column.
    setCurrentOnly(0, 4);
    press(Qt::Key_Right);
    QCOMPARE(tableWidget->currentIndex().column(), 5);
    // The current cell is now the box's, but the focus must stay with the table: a focused box
    // would take Up and Down itself and change its host.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableWidget));

    // The host a new row starts with, once for each of the three rows.
    const QStringList untouched {"阿里", "阿里", "阿里"};
    press(Qt::Key_Down);
    QCOMPARE(selectedRow(), 1);
    press(Qt::Key_Down);
    QCOMPARE(selectedRow(), 2);
    press(Qt::Key_Up);
    QCOMPARE(selectedRow(), 1);
    // The selection went 0, 1, 2, 1 past the boxes without changing a choice in any of them.
    QCOMPARE(hosts(), untouched);
    QCOMPARE(tableWidget->currentIndex().column(), 5);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableWidget));
}

void TestKeyboard::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("opens"); // the class of the modal the button's press opens
    // The keypad's Enter is a key code of its own and comes with the keypad modifier, so it is
    // tried beside Return. Two keys on two buttons make four rows.
    for (const auto &[key, modifiers, keyName] :
        {std::tuple(int(Qt::Key_Return), int(Qt::NoModifier), "Return"),
            std::tuple(int(Qt::Key_Enter), int(Qt::KeypadModifier), "keypad Enter")}) {
        QTest::addRow("添加图片, %s", keyName) << "添加图片" << key << modifiers << "QFileDialog";
        // On an empty table: the box asking for images.
        QTest::addRow("上传图片, %s", keyName) << "上传图片" << key << modifiers << "QMessageBox";
    }
}

void TestKeyboard::enterPressesFocusedButton()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, opens);
    focusOn(name, -1);
    QString seen;
    // Set before the key, so that it is waiting when the dialog appears. It also closes the
    // dialog, which would otherwise stay open over the window.
    whenShown<QDialog>([&](QDialog *dialog) {
        // The meta-object gives the dialog's real class, though the callback gets it as a plain
        // QDialog; that tells the two buttons' answers apart.
        seen = QString::fromLatin1(dialog->metaObject()->className());
        dialog->close();
    });
    press(key, Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(seen, opens);
}

void TestKeyboard::sponsorFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::addRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::addRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// Tab from the table reaches the link; the key opens the dialog, and the same key on its
// focused close button closes it.
void TestKeyboard::sponsorFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    focusOn(QStringLiteral("table"), -1);
    press(Qt::Key_Tab);
    // Makes sure the key below goes to the link; otherwise a wrong tab order would look like a
    // link that ignores keys.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window->findChild<QLabel *>()));

    QString title;
    bool closedByKey = false;
    whenShown<QDialog>([&](QDialog *dialog) {
        title = dialog->windowTitle();
        auto *close = dialog->findChild<QPushButton *>();
        QVERIFY(close);
        // The key goes to the dialog's window and from there to its focus widget, so the button
        // must have the focus first.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(close));
        // Closing may delete the dialog. The guarded pointer turns null then, so a deleted dialog
        // and a hidden one both count as closed.
        QPointer<QDialog> guard(dialog);
        QTest::keyClick(dialog->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        closedByKey = !guard || !guard->isVisible();
    });
    press(key, Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(title, QStringLiteral("赞助作者"));
    QVERIFY2(closedByKey, "the dialog's close button did not take the key");
    // No modal is left open, so the key opened one dialog and did not open it again on closing.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestKeyboard::deleteRemovesSelectedRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<int>("current"); // a row the current cell is moved to; -1: left alone
    QTest::addColumn<QString>("focus"); // as focusOn() takes it
    QTest::addColumn<QStringList>("ids"); // afterwards
    QTest::addColumn<QStringList>("traces");
    const QStringList deleted {"选择删除"};
    const QStringList all {"1", "2", "3"};
    // Row 1 carries ID 2. The other rows keep their IDs: 1 and 3 remain, not 1 and 2.
    QTest::addRow("middle row") << 3 << 1 << -1 << "table" << QStringList({"1", "3"}) << deleted;
    // Selected is row 2, current is row 0. Losing ID 3 and not ID 1 shows that the selection
    // decides.
    QTest::addRow("selected row, not the current one")
        << 3 << 2 << 0 << "table" << QStringList({"1", "2"}) << deleted;
    // Delete pressed in a host box still works on the table, and the row removed is the one the
    // box stands in.
    QTest::addRow("focus on its host box")
        << 3 << 0 << -1 << "host box" << QStringList({"2", "3"}) << deleted;
    // Delete is the table's key: elsewhere it removes nothing.
    QTest::addRow("focus on 上传图片") << 3 << 1 << -1 << "上传图片" << all << QStringList();
    QTest::addRow("focus on 添加图片") << 3 << 1 << -1 << "添加图片" << all << QStringList();
    // Nothing is removed, yet the trace line is written all the same; in an empty table, the next
    // row, it is not.
    QTest::addRow("no selection") << 2 << -1 << -1 << "table" << QStringList({"1", "2"}) << deleted;
    QTest::addRow("empty table") << 0 << -1 << -1 << "table" << QStringList() << QStringList();
}

void TestKeyboard::deleteRemovesSelectedRow()
{
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(int, current);
    QFETCH(QString, focus);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, traces);
    addRows(rows);
    if (selected >= 0)
        selectRow(*window, selected);
    // Comes after selectRow(), so that the current row is the one asked for, whatever selecting
    // did to it.
    if (current >= 0)
        setCurrentOnly(current, 2);
    focusOn(focus, selected);

    // Both are made after the set-up, so that what they hold comes from the key alone.
    TraceCapture trace;
    ModalWatch modals;
    press(Qt::Key_Delete);
    QStringList after;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        after << cell(*window, row, 0);
    QCOMPARE(after, ids);
    QCOMPARE(trace.lines(), traces);
    // No dialog was seen: the row goes without a question.
    QCOMPARE(modals.seen, QStringList());
}

void TestKeyboard::menuKeysOpenMenuAtSelectedRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("onHostBox"); // the focus on the selected row's host box
    // Both ways to ask for the menu are tried with the focus on the table's side and on a host
    // box, where the box could take the request for itself.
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
    // Selection on row 2, current cell in row 0: the menu's place and the deleted row must both
    // follow the selection.
    setCurrentOnly(0, 1);
    if (onHostBox) {
        hostBox(*window, 2)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), hostBox(*window, 2));
    }
    QTableWidget *tableWidget = table(*window);
    // The cell's rectangle is relative to the viewport while a menu's position is in screen
    // coordinates, so it is mapped before the two are compared.
    const QRect rowRect = tableWidget->visualItemRect(tableWidget->item(2, 1));
    const QRect rowOnScreen(
        tableWidget->viewport()->mapToGlobal(rowRect.topLeft()), rowRect.size());

    QStringList entries;
    QPoint menuAt;
    // The texts and the position are read while the menu is open; the Return at the end closes it
    // by running an entry.
    whenShown<QMenu>([&](QMenu *menu) {
        for (const QAction *action : menu->actions())
            entries << action->text();
        menuAt = menu->pos();
        // The entry is found by its text, so this step does not depend on its place in the menu.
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
    // The list is filled only by the callback, so texts in it mean that the menu did open.
    QTRY_VERIFY2(!entries.isEmpty(), "waited for the menu to open");
    QCOMPARE(entries,
        QStringList({"添加图片", "复制名称", "复制网络链接", "上传文件", "清空表格", "选择删除"}));
    // The menu's top left corner must lie within the name cell of row 2.
    QVERIFY2(rowOnScreen.contains(menuAt),
        qPrintable(QStringLiteral("menu at %1,%2").arg(menuAt.x()).arg(menuAt.y())));
    // The entry acted on the selected row, not on the current one.
    QTRY_COMPARE(tableWidget->rowCount(), 3);
    // Of "cat 1" to "cat 4", row 2 held "cat 3.png". With it gone, "cat 4.png" moves up from row 3
    // to row 2, while row 0, the current one, is still there.
    QCOMPARE(cell(*window, 0, 1), QStringLiteral("cat 1.png"));
    QCOMPARE(cell(*window, 2, 1), QStringLiteral("cat 4.png"));
    // One line for opening the menu, one for the entry. Of the first only the start is compared,
    // as the position after it is not fixed here.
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
    // Links are there to be copied, but without a selected row the key must not choose one.
    QTest::addRow("no selection, links in the table") << -1 << true << false;
}

void TestKeyboard::copyTakesSelectedRowsLink()
{
    QFETCH(int, selected);
    QFETCH(bool, uploaded);
    QFETCH(bool, copied);
    addRows(2);
    if (uploaded) {
        // Links come only from an upload, so the batch runs against the relay, with a minute to
        // finish.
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
        // Checked before the clipboard: if the link cell were empty, an empty clipboard would
        // equal it and the test would pass for nothing.
        QVERIFY(link.startsWith(QStringLiteral("https://localhost:")));
        QCOMPARE(QApplication::clipboard()->text(), link);
        QCOMPARE(trace.lines(), QStringList(QStringLiteral("复制网络地址")));
    } else {
        // Not even an empty text may be put on the clipboard, or what the user had there would be
        // lost.
        QCOMPARE(QApplication::clipboard()->text(), kUntouched);
        QCOMPARE(trace.lines(), QStringList());
    }
    QCOMPARE(modals.seen, QStringList());
}

void TestKeyboard::hostBoxOpensOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("F4") << "F4";
    QTest::addRow("Alt+Down") << "Alt+Down";
    QTest::addRow("a click") << "click";
}

// Opened, the box takes the arrows and Return; closed again, the arrows move between rows.
void TestKeyboard::hostBoxOpensOnlyWhenAsked()
{
    QFETCH(QString, how);
    addRows(3);
    selectRow(*window, 1);
    QComboBox *box = hostBox(*window, 1);
    QString offered;
    // The box's popup: its list inside a frame of the toolkit's own.
    whenShown<QFrame>([&](QFrame *popup) {
        QListView *list = popup->findChild<QListView *>();
        QVERIFY(list);
        // The list opens on the box's present choice. Down then moves to entry 1 and Return takes
        // it.
        offered = list->currentIndex().data().toString();
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
    });
    // The two keys go through the window and the focus, the click straight to the box.
    if (how == QLatin1String("F4"))
        press(Qt::Key_F4);
    else if (how == QLatin1String("Alt+Down"))
        press(Qt::Key_Down, Qt::AltModifier);
    else
        QTest::mouseClick(box, Qt::LeftButton);
    // The name is read from the box, so the test does not depend on which host comes second.
    QTRY_COMPARE(box->currentText(), box->itemText(1));
    QCOMPARE(offered, QStringLiteral("阿里"));
    // Row 1 alone has changed; the boxes above and below it keep their first host.
    const QStringList chosen {"阿里", box->itemText(1), "阿里"};
    QCOMPARE(hosts(), chosen);
    // The table keeps the window's focus. (The offscreen platform leaves the closed popup as
    // the active window, so the application's focus widget tells nothing here.)
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(table(*window)));

    // Keys need an active window again after the popup.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The same key that moved within the open list now moves the selection from row 1 to row 2,
    // and the hosts stay as chosen.
    press(Qt::Key_Down);
    QCOMPARE(selectedRow(), 2);
    QCOMPARE(hosts(), chosen);
}

// What a screen reader reads: the names of the controls, each host cell's host, the box's
// name, each status cell's tooltip as its description, and the window as a frame.
void TestKeyboard::screenReaderView()
{
    // This relay turns away what matches "cat 2", so a single batch gives one row of each outcome:
    // row 0 succeeds, row 1 fails.
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    options.misbehaveMatch = QStringLiteral("cat 2");
    RelayProcess refusing(options);
    QVERIFY(refusing.start());
    // Replaces the relay init() had set, before any upload starts.
    window->setRelay(refusing.endpoint());
    addRows(2);
    QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window);
    QCOMPARE(accessibleName(table(*window)), QStringLiteral("图片列表"));
    QCOMPARE(
        accessibleName(button(*window, QStringLiteral("添加图片"))), QStringLiteral("添加图片"));
    QCOMPARE(
        accessibleName(button(*window, QStringLiteral("上传图片"))), QStringLiteral("上传图片"));
    // The label's text is markup with a link in it; the reader must get the bare word.
    QCOMPARE(accessibleName(window->findChild<QLabel *>()), QStringLiteral("赞助"));

    QAccessibleTableInterface *cells
        = QAccessible::queryAccessibleInterface(table(*window))->tableInterface();
    QVERIFY(cells);
    // Reads a cell through the table's accessible interface, as a screen reader does, and not from
    // the item behind it. A missing cell gives a marker text that fails the comparison.
    const auto read = [cells](int row, int column, QAccessible::Text text) {
        QAccessibleInterface *cell = cells->cellAt(row, column);
        return cell ? cell->text(text) : QStringLiteral("<no cell>");
    };
    QComboBox *box = hostBox(*window, 1);
    QCOMPARE(accessibleName(box), QStringLiteral("图床网站"));
    QCOMPARE(read(1, 5, QAccessible::Name), QStringLiteral("阿里"));
    // The cell's name must follow the box's choice in its own row only. The box's own name says
    // what the box is for, so it stays the same.
    box->setCurrentIndex(box->findText(QStringLiteral("百度")));
    QCOMPARE(read(1, 5, QAccessible::Name), QStringLiteral("百度"));
    QCOMPARE(read(0, 5, QAccessible::Name), QStringLiteral("阿里"));
    QCOMPARE(accessibleName(box), QStringLiteral("图床网站"));

    QVERIFY(runBatch(*window, 60000));
    QCOMPARE(statuses(*window), QStringList({"上传成功", "上传失败"}));
    const QString reason = table(*window)->item(1, 6)->data(Qt::ToolTipRole).toString();
    // Without this, a missing reason would equal a missing description and the next check would
    // pass.
    QVERIFY(!reason.isEmpty());
    QCOMPARE(read(1, 6, QAccessible::Description), reason);
    QCOMPARE(read(1, 6, QAccessible::Name), QStringLiteral("上传失败"));
    // A row that succeeded has nothing to explain, so its description is empty.
    QCOMPARE(read(0, 6, QAccessible::Description), QString());

    // Sent again, the row's old reason goes from both.
    button(*window, QStringLiteral("上传图片"))->click();
    // Read straight after the click, before the batch has ended: the old reason is cleared when
    // sending starts, not when the new answer comes.
    QCOMPARE(read(1, 6, QAccessible::Description), QString());
    // The batch must end before the next check, and also before the local relay it talks to is
    // destroyed with this function.
    QVERIFY(waitForBatchEnd(*window, 60000));
    QCOMPARE(read(1, 6, QAccessible::Description),
        table(*window)->item(1, 6)->data(Qt::ToolTipRole).toString());
}

QUORBEL_TEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
