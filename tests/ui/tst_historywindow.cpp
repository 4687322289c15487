// The history window (上传记录) with real widgets, menus and message boxes, over a real record.
#include "history/historystore.h"
#include "historylauncher.h"
#include "reupload/uploadrecord.h"
#include "support/cliprocess.h"
#include "support/loopbackport.h"
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "ui/historymodel.h"
#include "ui/historythumbnails.h"
#include "ui/historywindow.h"
#include "ui/mabrexpic.h"
#include "upload/uploadclient.h"
#include "upload/uploadresult.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {

// Drives the history window through its widgets, menus and message boxes, over an SQLite record
// made anew for each case. A case usually fills the record through `store`, then calls
// openWindow(), acts by mouse or key, and reads the outcome from the window's model and often from
// the store again. Pages, checks and uploads finish later than the act that starts them, so their
// results are waited for before they are compared. One relay serves the uploads and link checks of
// the whole run.
const QString kUntouched = QStringLiteral("untouched");
// Fixed and in UTC, so the order of entries does not hang on the clock. The window shows local
// time, so an expected time is converted before it is compared.
const QDateTime kFirstTime = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// An object without an accessible interface gives a marker text, so a failed comparison tells it
// from one whose name is empty.
QString accessibleName(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Receives what QDesktopServices hands to a browser.
class Browser : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Called by its name, which openLink() hands to setUrlHandler() as text: it has to stay a slot
    // named "open", or links no longer arrive here.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// The folder, the store and the window live for one data row, the relay for the whole class. Its
// list of requests therefore keeps growing, and a case that counts requests compares with the
// number it saw before acting.
class TestHistoryWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void columnsAndStates();
    void rowsFetchedAsScrolled();
    void filter_data();
    void filter();
    void copyLinks_data();
    void copyLinks();
    void forget_data();
    void forget();
    void liveUpdate();
    void othersChangesAppearOnActivation();
    void manyStatesChangedElsewhere();
    void keyboard();
    void menuKeysOpenMenuAtSelectedRow_data();
    void menuKeysOpenMenuAtSelectedRow();
    void openLink_data();
    void openLink();
    void thumbnails();
    void outsideTextIsPlain();
    void cellsPaintAsTheStandardDelegate();
    void checkSelected();
    void checkAllWithProgress();
    void reupload_data();
    void reupload();
    void mainWindowUploadsAppearAtOnce();

private:
    // Records an entry in the window's record, as an upload does; its id.
    qint64 record(const QString &name, const QString &link, const QString &host = "ali",
        const QString &path = QString());
    void seed(int count);
    void openWindow();
    // Scrolls to the bottom until every page is fetched.
    void scrollToTheEnd();
    QTableView *view() const { return window->findChild<QTableView *>(); }
    HistoryModel *model() const { return window->model(); }
    QString cell(int row, int column) const;
    void selectRows(const QList<int> &rows);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Opens the table's menu with a right-click on `row` and chooses `entry` (a "a/b" path
    // goes through a submenu).
    void chooseFromMenu(int row, const QString &entry);
    QStringList links() const;
    // Uploads `path` to the relay and records it as the window records an upload.
    HistoryEntry uploaded(const QString &path, const QString &host = "ali");
    QString writePicture(const QString &name, const QColor &color);
    // Four entries of one upload whose links a check tells apart: served, 404, 410 and a host
    // that cannot be reached; not recorded.
    QVector<HistoryEntry> fourEntries();
    QStringList states() const;
    // Runs quorbel-history on the record under `dataHome`; its exit status.
    int historyCommand(const QString &dataHome, const QStringList &arguments);
    void activateAnother(QWidget &other);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<HistoryStore> store;
    // Owned here and deleted in cleanup(). It stays null in the case that builds its own main
    // window, where deleting it does nothing.
    HistoryWindow *window = nullptr;
    // Entries recorded so far in this case. It spaces their times, so a later call makes a newer
    // entry.
    int recorded = 0;
    RelayProcess relay;
};

void TestHistoryWindow::initTestCase()
{
    QVERIFY(relay.start());
}

void TestHistoryWindow::init()
{
    // No character a filter case looks for in the folder's own name.
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/histwin-XXXXXX"));
    QVERIFY(dir->isValid());
    store = std::make_unique<HistoryStore>(dir->filePath(QStringLiteral("history.sqlite")));
    QVERIFY2(store->open(), qPrintable(store->errorText()));
    recorded = 0;
    // A known text, so a copy with nothing selected can be shown to leave the clipboard alone.
    QApplication::clipboard()->setText(kUntouched);
}

void TestHistoryWindow::cleanup()
{
    // Tooltips belong to the whole application, so one left open would still be visible in the
    // next case.
    QToolTip::hideText();
    // The window goes first, then the store, then the folder, because both of them work on a file
    // inside that folder.
    delete window;
    window = nullptr;
    store.reset();
    dir.reset();
}

qint64 TestHistoryWindow::record(
    const QString &name, const QString &link, const QString &host, const QString &path)
{
    HistoryEntry entry;
    // One minute apart in the order of the calls: the first entry is at 08:00, the third at 08:02.
    // The window lists the newest first, so the last one recorded lands in row 0.
    entry.time = kFirstTime.addSecs(60 * recorded++);
    // The default path points into the test folder, where usually no such file exists; cases about
    // names, links and states need none.
    entry.path = path.isEmpty() ? dir->filePath(name) : path;
    entry.name = name;
    entry.size = 1000;
    entry.host = host;
    entry.link = link;
    entry.program = QStringLiteral("quorbel");
    const std::optional<qint64> id = store->record(entry);
    if (!id)
        qWarning("cannot record: %s", qPrintable(store->errorText()));
    // A failed insert is warned about and gives 0 in place of an id, so the log shows the cause
    // ahead of the comparison that fails later.
    return id.value_or(0);
}

// The highest number is the newest, so after seed(3) row 0 shows "cat 3.png" and row 2 "cat
// 1.png". In general row r shows number count - r, which the expected values of many cases rest
// on.
void TestHistoryWindow::seed(int count)
{
    for (int i = 1; i <= count; ++i)
        record(QStringLiteral("cat %1.png").arg(i),
            QStringLiteral("https://img.example/%1.png").arg(i));
}

void TestHistoryWindow::openWindow()
{
    // The window gets the path and not this store object. What a case writes through `store` later
    // is therefore a change from outside, which the window shows once it is told by recorded() or
    // activated again.
    window = new HistoryWindow(store->path());
    window->setRelay(relay.endpoint());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // An empty record never has a row to wait for, so a model that is complete ends the wait as
    // well.
    QVERIFY2(QTest::qWaitFor([this] { return model()->rowCount() > 0 || model()->isComplete(); }),
        "the first page arrives");
}

// Each round scrolls to the end, which makes the view ask for more, and waits until rows have come
// or the model knows there are none left. Completion has to count too, since the last request may
// bring no row. A page that never arrives fails the wait, which leaves the loop.
void TestHistoryWindow::scrollToTheEnd()
{
    while (!model()->isComplete()) {
        const int before = model()->rowCount();
        view()->scrollToBottom();
        QTRY_VERIFY2(
            model()->rowCount() > before || model()->isComplete(), "the next page arrives");
    }
}

// Reads the model and not the screen, so rows scrolled out of sight can be compared too.
QString TestHistoryWindow::cell(int row, int column) const
{
    return model()->index(row, column).data().toString();
}

QStringList TestHistoryWindow::links() const
{
    QStringList list;
    for (int row = 0; row < model()->rowCount(); ++row)
        list << cell(row, HistoryModel::LinkColumn);
    return list;
}

// Ctrl+click toggles a row, hence the cleared selection at the start; a row named twice would end
// up unselected. The row clicked last becomes the current one, which
// othersChangesAppearOnActivation() relies on.
void TestHistoryWindow::selectRows(const QList<int> &rows)
{
    view()->clearSelection();
    for (const int row : rows) {
        const QRect rect = view()->visualRect(model()->index(row, HistoryModel::NameColumn));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    }
}

// Given to the native window and not to a widget, so the key passes through shortcuts and focus
// handling and reaches the widget that has the focus. Callers set the focus first.
void TestHistoryWindow::press(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);
}

void TestHistoryWindow::chooseFromMenu(int row, const QString &entry)
{
    // "重新上传到/搜狗" becomes two steps: the first opens the submenu, the second presses Return in it.
    // An entry without a slash is a single step.
    const QStringList path = entry.split(QLatin1Char('/'));
    // The handler has to be in place before the click that opens the menu. It holds its own copy
    // of the path, so it does not depend on this function still running.
    whenShown<QMenu>([path](QMenu *menu) {
        QMenu *at = menu;
        for (int i = 0; i < path.size(); ++i) {
            QAction *found = nullptr;
            for (QAction *action : at->actions()) {
                if (action->text() == path.at(i))
                    found = action;
            }
            if (!found) {
                qWarning("no menu entry %s", qPrintable(path.at(i)));
                // Closed when the entry is missing, so that an open menu does not hold up the rest
                // of the case.
                menu->close();
                return;
            }
            // Only a step with another one after it goes into a submenu; the last step is
            // triggered with Return.
            if (found->menu() && i + 1 < path.size()) {
                // Into the submenu as the keyboard goes there.
                at->setActiveAction(found);
                QTest::keyClick(at, Qt::Key_Right);
                // The next key goes to the submenu, so it has to be on screen first.
                if (!QTest::qWaitFor([found] { return found->menu()->isVisible(); }))
                    qWarning("submenu %s did not open", qPrintable(path.at(i)));
                at = found->menu();
                continue;
            }
            at->setActiveAction(found);
            QTest::keyClick(at, Qt::Key_Return);
        }
    });
    // A real right-click, through the window system, as a user gives it.
    const QRect rect = view()->visualRect(model()->index(row, HistoryModel::NameColumn));
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
        view()->viewport()->mapTo(window, rect.center()));
}

void TestHistoryWindow::columnsAndStates()
{
    const qint64 alive = record("alive.png", "https://img.example/a.png", "SouGou");
    const qint64 dead = record("dead.png", "https://img.example/d.png", "BaiDu");
    const qint64 away = record("away.png", "https://img.example/u.png", "niupic");
    // Given no check result on purpose, which makes it the row that shows "未检查".
    record("new.png", "https://img.example/n.png", "Neteasy");
    const QDateTime checkedAt = kFirstTime.addDays(1);
    QVERIFY(store->setCheck(alive, CheckState::Alive, checkedAt));
    QVERIFY(store->setCheck(dead, CheckState::Dead, checkedAt));
    QVERIFY(store->setCheck(away, CheckState::Unreachable, checkedAt));
    openWindow();

    QStringList headers;
    for (int column = 0; column < model()->columnCount(); ++column)
        headers << model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, QStringList({"时间", "图片名称", "图床网站", "网络链接", "状态"}));
    // Newest first, each with its host's label and its state.
    const QList<QStringList> expected {
        {kFirstTime.addSecs(180).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), "new.png", "网易",
            "https://img.example/n.png", "未检查"},
        {kFirstTime.addSecs(120).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), "away.png", "牛图",
            "https://img.example/u.png", "无法访问"},
        {kFirstTime.addSecs(60).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), "dead.png", "百度",
            "https://img.example/d.png", "失效"},
        {kFirstTime.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"), "alive.png", "搜狗",
            "https://img.example/a.png", "可用"},
    };
    QCOMPARE(model()->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        QStringList cells;
        for (int column = 0; column < HistoryModel::ColumnCount; ++column)
            cells << cell(row, column);
        QCOMPARE(cells, expected.at(row));
    }
}

void TestHistoryWindow::rowsFetchedAsScrolled()
{
    // Three full pages and a short one of 17 rows, so both the borders between pages and a last
    // page that is not full are met.
    constexpr int kEntries = 3 * HistoryModel::kPageRows + 17;
    // Zero is a good result here, since the record is still empty.
    QVERIFY(store->forgetAll() >= 0);
    seed(kEntries);
    openWindow();
    // One page at first, not the whole record.
    QCOMPARE(model()->rowCount(), HistoryModel::kPageRows);
    QVERIFY(!model()->isComplete());
    // Bounded, so a model that never becomes complete ends in the check after the loop and not in
    // an endless scroll.
    for (int step = 0; step < 10 && !model()->isComplete(); ++step) {
        const int before = model()->rowCount();
        view()->scrollToBottom();
        QTRY_VERIFY2(model()->rowCount() > before || model()->isComplete(),
            "a scroll to the end brings the next page");
    }
    QVERIFY(model()->isComplete());
    QCOMPARE(model()->rowCount(), kEntries);
    // Each entry once, newest first.
    for (int row = 0; row < kEntries; ++row)
        QCOMPARE(
            cell(row, HistoryModel::NameColumn), QStringLiteral("cat %1.png").arg(kEntries - row));
}

void TestHistoryWindow::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addRow("part of a name") << "cat" << QStringList({"cat 2.png", "cat 1.png"});
    QTest::addRow("case of ASCII ignored") << "CAT 2" << QStringList({"cat 2.png"});
    // Found in the path alone: neither the name nor the link of sea.png contains it.
    QTest::addRow("part of the path") << "holiday/" << QStringList({"sea.png"});
    QTest::addRow("part of the link") << "other.example" << QStringList({"100%.png"});
    QTest::addRow("a wildcard of SQL is a character") << "%" << QStringList({"100%.png"});
    // In a LIKE pattern a bare underscore stands for any one character and would match all four
    // entries; taken as a character it matches none.
    QTest::addRow("an underscore too") << "_" << QStringList();
    QTest::addRow("nothing matches") << "dog" << QStringList();
    QTest::addRow("empty: everything")
        << "" << QStringList({"100%.png", "sea.png", "cat 2.png", "cat 1.png"});
}

void TestHistoryWindow::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    // Together with the two entries below this gives, newest first, 100%.png, sea.png, cat 2.png
    // and cat 1.png, the order of the expected lists.
    seed(2);
    record("sea.png", "https://img.example/sea.png", "ali", dir->filePath("holiday/sea.png"));
    record("100%.png", "https://other.example/x.png");
    openWindow();
    auto *box = window->findChild<QLineEdit *>();
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
    const auto shown = [this] {
        QStringList list;
        for (int row = 0; row < model()->rowCount(); ++row)
            list << cell(row, HistoryModel::NameColumn);
        return list;
    };
    // The filter is waited for before completeness. The unfiltered list may already be complete,
    // so the other order could be satisfied by the old rows.
    QTRY_COMPARE(model()->filter(), text);
    QTRY_VERIFY2(model()->isComplete(), "the filtered rows arrive");
    QCOMPARE(shown(), names);
}

void TestHistoryWindow::copyLinks_data()
{
    QTest::addColumn<QString>("how"); // a key or a menu entry
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("clipboard");
    // Named after their rows: seed(3) puts 3.png in row 0 and 1.png in row 2.
    const QString first = QStringLiteral("https://img.example/3.png");
    const QString third = QStringLiteral("https://img.example/1.png");
    QTest::addRow("Ctrl+C, one row") << "Ctrl+C" << QList<int>({1}) << "https://img.example/2.png";
    // Clicked from the bottom up but expected from the top down: the copied links follow the order
    // of the table, not that of the selection.
    QTest::addRow("Ctrl+C, two rows, one a line")
        << "Ctrl+C" << QList<int>({2, 0}) << first + '\n' + third;
    QTest::addRow("Ctrl+C, nothing selected") << "Ctrl+C" << QList<int>() << kUntouched;
    QTest::addRow("menu, the links")
        << "复制网络链接" << QList<int>({0, 2}) << first + '\n' + third;
    QTest::addRow("menu, Markdown images")
        << "复制 Markdown 图片" << QList<int>({0, 2})
        << "![cat 3.png](" + first + ")\n![cat 1.png](" + third + ")";
}

void TestHistoryWindow::copyLinks()
{
    QFETCH(QString, how);
    QFETCH(QList<int>, rows);
    QFETCH(QString, clipboard);
    seed(3);
    openWindow();
    selectRows(rows);
    view()->setFocus();
    if (how == QLatin1String("Ctrl+C"))
        press(Qt::Key_C, Qt::ControlModifier);
    else
        chooseFromMenu(rows.first(), how);
    QTRY_COMPARE(QApplication::clipboard()->text(), clipboard);
}

void TestHistoryWindow::forget_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("left");
    QTest::addRow("Delete, confirmed")
        << "Delete" << true << QStringList({"https://img.example/3.png"});
    QTest::addRow("Delete, declined")
        << "Delete" << false
        << QStringList({"https://img.example/3.png", "https://img.example/2.png",
               "https://img.example/1.png"});
    QTest::addRow("menu, confirmed")
        << "从记录中删除" << true << QStringList({"https://img.example/3.png"});
}

void TestHistoryWindow::forget()
{
    QFETCH(QString, how);
    QFETCH(bool, confirm);
    QFETCH(QStringList, left);
    seed(3);
    openWindow();
    // Rows 1 and 2 hold 2.png and 1.png, so once deletion is confirmed only the link of 3.png is
    // left.
    selectRows({1, 2});
    view()->setFocus();
    QString asked;
    QStringList buttons;
    // Put in place before the key or menu entry that brings up the question. It notes the texts
    // first and then presses a button, since the box is gone afterwards.
    whenShown<QMessageBox>([&](QMessageBox *box) {
        asked = box->text();
        // The third text is that of the default button. Being "取消", it shows that Enter declines.
        buttons = QStringList({box->button(QMessageBox::Yes)->text(),
            box->button(QMessageBox::No)->text(), box->defaultButton()->text()});
        box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    if (how == QLatin1String("Delete"))
        press(Qt::Key_Delete);
    else
        chooseFromMenu(1, how);
    QTRY_COMPARE(asked, QStringLiteral("从上传记录中删除 2 条?"));
    // In the window's language; Enter keeps the entries.
    QCOMPARE(buttons, QStringList({"删除", "取消", "取消"}));
    QTRY_COMPARE(links(), left);
    // Gone from the record itself, not only from the view.
    QStringList stored;
    // An empty first argument starts at the newest entry, and 10 is more than the three recorded,
    // so this reads the whole record in the order of the window.
    for (const HistoryEntry &entry : store->pageBefore({}, 0, 10))
        stored << entry.link;
    QCOMPARE(stored, left);
}

void TestHistoryWindow::liveUpdate()
{
    seed(2);
    openWindow();
    view()->scrollToBottom();
    selectRows({1});
    // What the window records shows at once, at the top; the selection stays on its entry.
    record("fresh.png", "https://img.example/fresh.png");
    // Writing to the store does not reach the window by itself; this call tells it to look for new
    // entries.
    window->recorded();
    QTRY_COMPARE(cell(0, HistoryModel::NameColumn), QStringLiteral("fresh.png"));
    QCOMPARE(model()->rowCount(), 3);
    // The selected entry was in row 1, and the new one on top pushed it down to row 2.
    QCOMPARE(view()->selectionModel()->selectedRows().value(0).row(), 2);

    // What another program recorded shows when the window is next activated.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // No call of recorded() follows this one: activation alone has to bring the entry in.
    record("from cli.png", "https://img.example/cli.png");
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_COMPARE(cell(0, HistoryModel::NameColumn), QStringLiteral("from cli.png"));
    QCOMPARE(model()->rowCount(), 4);
}

int TestHistoryWindow::historyCommand(const QString &dataHome, const QStringList &arguments)
{
    CliProcess cli(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    QProcessEnvironment env = CliProcess::environment(relay.port());
    // Points the command at the record under `dataHome`, in quorbel/history.sqlite, the file the
    // calling case has opened.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // Removed so that a value inherited from the surroundings of the test run cannot reach the
    // command.
    env.remove(QStringLiteral("QUORBEL_HISTORY"));
    cli.setEnvironment(env);
    // A run that does not end is only warned about here; the caller compares the exit status.
    if (!cli.run(arguments))
        qWarning("quorbel-history did not end in time");
    if (!cli.err().isEmpty())
        qInfo("quorbel-history: %s", cli.err().constData());
    return cli.exitCode();
}

// Both sides are checked: the other window is active and the history window is not, so a later
// activation counts as one. `other` has to live as long as it is meant to hold the activation.
void TestHistoryWindow::activateAnother(QWidget &other)
{
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window->isActiveWindow());
}

void TestHistoryWindow::othersChangesAppearOnActivation()
{
    // The record where quorbel-history finds it, under XDG_DATA_HOME.
    store = std::make_unique<HistoryStore>(dir->filePath(QStringLiteral("quorbel/history.sqlite")));
    QVERIFY2(store->open(), qPrintable(store->errorText()));
    // The two oldest have links a check tells apart: served, and 404.
    const HistoryEntry live = uploaded(writePicture("live.png", Qt::green));
    // A copy of the served entry with another link: 64 zeros as the picture's name, which the
    // relay does not have and answers with 404.
    HistoryEntry gone = live;
    gone.link
        = QStringLiteral("https://localhost:%1/i/%2.png").arg(relay.port()).arg(QString(64, '0'));
    QVERIFY(store->record(gone));
    // More than a page of entries, so the two oldest ones lie beyond the first page and are
    // reached only by scrolling.
    constexpr int kSeeded = HistoryModel::kPageRows + 50;
    seed(kSeeded);
    // The 20 entries recorded after it take rows 0 to 19, so this one starts in row 20, above the
    // part of the table shown later.
    const qint64 deep = record("deep.png", "https://img.example/deep.png");
    for (int i = 1; i <= 20; ++i)
        record(QStringLiteral("top %1.png").arg(i),
            QStringLiteral("https://img.example/top%1.png").arg(i));
    openWindow();
    scrollToTheEnd();
    const int rowsBefore = model()->rowCount();
    const int deepRow = model()->rowOfId(deep);
    // The last row holds the served link. The deep row is clicked second, which makes it the
    // current row checked at the end.
    selectRows({rowsBefore - 1, deepRow});
    // Shown from the middle of the table, so rows added and removed above it would move the view
    // if the window did not make up for them.
    view()->scrollTo(model()->index(150, 0), QAbstractItemView::PositionAtTop);
    // Remembered by link, since the row numbers change once other entries come and go.
    const QString topLink = cell(view()->rowAt(0), HistoryModel::LinkColumn);
    const QString newestLink = cell(0, HistoryModel::LinkColumn);
    const QString aboveLink = cell(10, HistoryModel::LinkColumn);

    QWidget other;
    activateAnother(other);
    // Another program checks two links, forgets two (the newest among them: its id comes
    // again with the next entry) and records three; one more state is written straight in.
    QCOMPARE(historyCommand(dir->path(), {"check", live.link, gone.link}), 1);
    QCOMPARE(historyCommand(dir->path(), {"forget", newestLink, aboveLink}), 0);
    QVERIFY(store->setCheck(deep, CheckState::Unreachable, QDateTime::currentDateTimeUtc()));
    for (const char *name : {"new 1.png", "new 2.png", "new 3.png"})
        record(QString::fromLatin1(name), QStringLiteral("https://img.example/") + name);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(model()->rowCount() - 1, HistoryModel::StatusColumn), QStringLiteral("可用"), 10000);
    QCOMPARE(cell(model()->rowCount() - 2, HistoryModel::StatusColumn), QStringLiteral("失效"));
    QCOMPARE(cell(model()->rowOfId(deep), HistoryModel::StatusColumn), QStringLiteral("无法访问"));
    // Two entries were forgotten and three recorded, which leaves one row more than before.
    QCOMPARE(model()->rowCount(), rowsBefore + 1);
    QVERIFY(!links().contains(aboveLink));
    QVERIFY(!links().contains(newestLink));
    QCOMPARE(links().mid(0, 3),
        QStringList({"https://img.example/new 3.png", "https://img.example/new 2.png",
            "https://img.example/new 1.png"}));
    // The selection, the current row and the rows on screen are the entries they were.
    QModelIndexList rows = view()->selectionModel()->selectedRows();
    // selectedRows() promises no order. Sorted by row, the deep entry comes before the served one
    // in the last row.
    std::sort(rows.begin(), rows.end());
    QStringList selected;
    for (const QModelIndex &index : rows)
        selected << cell(index.row(), HistoryModel::LinkColumn);
    QCOMPARE(selected, QStringList({"https://img.example/deep.png", live.link}));
    QCOMPARE(cell(view()->currentIndex().row(), HistoryModel::LinkColumn),
        "https://img.example/deep.png");
    QCOMPARE(cell(view()->rowAt(0), HistoryModel::LinkColumn), topLink);
}

void TestHistoryWindow::manyStatesChangedElsewhere()
{
    // More rows than the window looks at in one go, every state changed by another program.
    constexpr int kEntries = 25000;
    {
        // A connection with its own name, so the application's default connection is not replaced.
        // It stays open for the update further down.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        db.setDatabaseName(store->path());
        QVERIFY(db.open());
        // One transaction for all the rows; otherwise SQLite would commit 25000 inserts one by
        // one, which takes far longer.
        QVERIFY(db.transaction());
        QSqlQuery insert(db);
        QVERIFY(insert.prepare("INSERT INTO uploads (time, path, name, size, host, link, program) "
                               "VALUES (?, '/gone/a.png', 'a.png', 1, 'ali', ?, 'quorbel')"));
        for (int i = 0; i < kEntries; ++i) {
            // Times one millisecond apart give the rows a definite order.
            insert.addBindValue(kFirstTime.toMSecsSinceEpoch() + i);
            insert.addBindValue(QStringLiteral("https://img.example/%1.png").arg(i));
            QVERIFY(insert.exec());
        }
        QVERIFY(db.commit());
    }
    openWindow();
    scrollToTheEnd();
    QCOMPARE(model()->rowCount(), kEntries);
    QWidget other;
    activateAnother(other);
    {
        QSqlDatabase db = QSqlDatabase::database("other");
        QSqlQuery update(db);
        // The value 2 is the stored state that the window shows as "失效".
        QVERIFY(update.exec("UPDATE uploads SET check_state = 2, checked_at = 1"));
        db.close();
    }
    // Qt wants no database or query object left on a connection when it is removed. The inner
    // blocks end their lifetime before this line.
    QSqlDatabase::removeDatabase("other");
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Waits on the oldest row, at the far end of the table; the count afterwards covers the rows
    // between.
    QTRY_COMPARE_WITH_TIMEOUT(
        cell(kEntries - 1, HistoryModel::StatusColumn), QStringLiteral("失效"), 20000);
    // Every row, not only the first slice and the last.
    QCOMPARE(states().count(QStringLiteral("失效")), kEntries);
}

void TestHistoryWindow::keyboard()
{
    seed(3);
    openWindow();
    auto *box = window->findChild<QLineEdit *>();
    auto *button = window->findChild<QPushButton *>();
    QCOMPARE(accessibleName(box), QStringLiteral("筛选"));
    QCOMPARE(accessibleName(view()), QStringLiteral("上传记录列表"));
    QCOMPARE(accessibleName(button), QStringLiteral("检查全部链接"));
    QCOMPARE(accessibleName(window->findChild<QProgressBar *>()), QStringLiteral("检查进度"));
    QCOMPARE(window->windowTitle(), QStringLiteral("上传记录"));

    box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box);
    // Tab leaves the table for the button and does not walk through the cells; from the button it
    // returns to the filter.
    for (QWidget *expected : {static_cast<QWidget *>(view()), static_cast<QWidget *>(button),
             static_cast<QWidget *>(box)}) {
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // In the table the arrows move the selection, Shift extends it.
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view());
    // Home goes to row 0 and Shift+Down extends the selection to row 1, so the links of 3.png and
    // 2.png are copied.
    press(Qt::Key_Home);
    press(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(view()->selectionModel()->selectedRows().size(), 2);
    press(Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::clipboard()->text(),
        QStringLiteral("https://img.example/3.png\nhttps://img.example/2.png"));
    // Ctrl+F goes to the filter.
    press(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), box);
    // The window reads as a frame; Enter on the button starts the check of every link (none
    // left in the record: these links are not on loopback).
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(window);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::Window);
    QVERIFY(store->forgetAll() >= 0);
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    auto *message = window->findChild<QLabel *>();
    // Makes sure the text is not there yet, or the wait below would pass without any check having
    // run.
    QVERIFY(message->text() != QStringLiteral("检查完成"));
    press(Qt::Key_Return);
    QTRY_COMPARE(message->text(), QStringLiteral("检查完成"));
}

void TestHistoryWindow::menuKeysOpenMenuAtSelectedRow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::addRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestHistoryWindow::menuKeysOpenMenuAtSelectedRow()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    seed(30);
    openWindow();
    // Room below the row for the whole menu, so it opens where it was asked to.
    window->setGeometry(0, 0, 600, 360);
    view()->setFocus();
    // The selected row scrolled out of sight: the menu still opens beside it.
    view()->selectRow(25);
    view()->scrollToTop();
    QPoint at;
    QStringList entries;
    // Notes where the menu stands and what it offers, then closes it with Escape, so no entry is
    // carried out.
    whenShown<QMenu>([&](QMenu *menu) {
        at = menu->pos();
        for (const QAction *action : menu->actions()) {
            // Separators have no text to compare and are left out.
            if (!action->isSeparator())
                entries << action->text();
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    if (key == Qt::Key_Menu) {
        // The platform turns the Menu key into this request to the window (the offscreen
        // platform, having no keyboard, does not), which goes on to the focus widget.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
        QApplication::sendEvent(window->windowHandle(), &request);
    } else {
        press(key, Qt::KeyboardModifiers(modifiers));
    }
    QTRY_VERIFY2(!entries.isEmpty(), "the menu opened");
    QCOMPARE(entries,
        QStringList({"复制网络链接", "复制 Markdown 图片", "在浏览器中打开", "检查链接",
            "重新上传到", "从记录中删除"}));
    // Measured after the menu has opened. The window scrolls the row back into view first, so a
    // rectangle taken earlier would give the wrong place.
    const QRect row = view()->visualRect(model()->index(25, HistoryModel::NameColumn));
    QVERIFY(view()->viewport()->rect().contains(row.center()));
    QCOMPARE(at, view()->viewport()->mapToGlobal(row.center()));
}

void TestHistoryWindow::openLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::addRow("https") << "https://img.example/a.png" << true;
    QTest::addRow("http") << "http://img.example/a.png" << true;
    QTest::addRow("a local file") << "file:///etc/passwd" << false;
    QTest::addRow("a script") << "javascript:alert(1)" << false;
    // The scheme is allowed but the host is empty, so a check of the scheme alone would let this
    // one through.
    QTest::addRow("no host") << "https:///a.png" << false;
    QTest::addRow("not a link at all") << "rm -rf ~" << false;
}

void TestHistoryWindow::openLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    Browser browser;
    // Handlers for the refused schemes too: a link passed on by mistake is then noted in `browser`
    // and does not start a program on this machine.
    for (const char *scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
    record("a.png", link);
    openWindow();
    selectRows({0});
    chooseFromMenu(0, QStringLiteral("在浏览器中打开"));
    auto *message = window->findChild<QLabel *>();
    if (opened) {
        QTRY_COMPARE(browser.opened, QList<QUrl>({QUrl(link)}));
    } else {
        // The message shows that the choice has been dealt with, so the empty list below means
        // refused and not merely too early.
        QTRY_COMPARE(message->text(), QStringLiteral("不是网页链接, 不打开: ") + link);
        QCOMPARE(browser.opened, QList<QUrl>());
    }
    // The handlers are registered for the whole application and point at a local object, so they
    // have to go before it does.
    for (const char *scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TestHistoryWindow::thumbnails()
{
    // Three pictures: one as it was sent, one changed since, one gone.
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QStringList paths;
    for (const char *name : {"kept.png", "changed.png", "gone.png"}) {
        paths << dir->filePath(QString::fromLatin1(name));
        QVERIFY(image.save(paths.last()));
    }
    // Recorded with the size and time each file has at this moment. The change and the removal
    // have to come after this loop, or the entries would describe the files as they are later.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        HistoryEntry entry;
        entry.time = kFirstTime.addSecs(recorded++);
        entry.path = path;
        entry.name = info.fileName();
        entry.size = info.size();
        entry.mtime = info.lastModified().toUTC();
        entry.host = QStringLiteral("ali");
        entry.link = QStringLiteral("https://img.example/") + info.fileName();
        entry.program = QStringLiteral("quorbel");
        QVERIFY(store->record(entry));
    }
    QImage other(64, 64, QImage::Format_RGB32);
    other.fill(Qt::red);
    QVERIFY(other.save(paths.at(1)));
    QVERIFY(QFile::remove(paths.at(2)));
    openWindow();

    const auto picture = [this](int row) {
        return model()
            ->index(row, HistoryModel::NameColumn)
            .data(Qt::DecorationRole)
            .value<QPixmap>();
    };
    // Newest first: gone, changed, kept.
    QTRY_VERIFY2(!picture(2).isNull(), "the kept file's picture is decoded");
    // 64 by 40 is halved to 32 by 20, so the pixel at 16, 10 lies in the middle of the small
    // picture.
    QCOMPARE(picture(2).size(), QSize(32, 20)); // its aspect kept
    QCOMPARE(picture(2).toImage().pixelColor(16, 10), QColor(Qt::darkCyan));
    QVERIFY(picture(1).isNull());
    QVERIFY(picture(0).isNull());
}

void TestHistoryWindow::outsideTextIsPlain()
{
    const QString name = QStringLiteral("<img src=\"/etc/x.png\"><b>bold</b>.png");
    record(name, QStringLiteral("https://img.example/<b>x</b>.png"));
    openWindow();
    QCOMPARE(cell(0, HistoryModel::NameColumn), name);
    // The path's tooltip is the text as it is, never markup.
    const QRect rect = view()->visualRect(model()->index(0, HistoryModel::NameColumn));
    // Sent straight to the viewport, which spares the case the hover delay and the real mouse
    // position.
    QHelpEvent help(QEvent::ToolTip, rect.center(), view()->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(view()->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The tooltip holds the path in escaped form, with "<" written as "&lt;", so a reader of rich
    // text shows the characters and builds no image from them.
    QVERIFY(QToolTip::text().contains(dir->filePath(name).toHtmlEscaped()));
    QVERIFY(!QToolTip::text().contains(QStringLiteral("<img")));
    QCOMPARE(window->findChild<QLabel *>()->textFormat(), Qt::PlainText);
}

void TestHistoryWindow::cellsPaintAsTheStandardDelegate()
{
    // Markup, a link too long for its column, Chinese, a picture, selected and current rows.
    const QString picture = writePicture("picture.png", Qt::magenta);
    QVERIFY(!picture.isEmpty());
    const QFileInfo info(picture);
    HistoryEntry withPicture;
    // The entry recorded next has this same time, because `recorded` is still 0. The later one of
    // the two is listed first, which puts the picture in row 4.
    withPicture.time = kFirstTime;
    withPicture.path = picture;
    withPicture.name = info.fileName();
    withPicture.size = info.size();
    withPicture.mtime = info.lastModified().toUTC();
    withPicture.host = QStringLiteral("ali");
    withPicture.link = QStringLiteral("https://img.example/picture.png");
    withPicture.program = QStringLiteral("quorbel");
    QVERIFY(store->record(withPicture));
    record("<b>bold</b> &amp; <i>x</i>.png", "https://img.example/<b>x</b>.png");
    record("two\nlines.png", "https://img.example/two.png");
    record("截图 二.png", "https://img.example/" + QString(300, 'a') + ".png", "SouGou");
    const qint64 checked = record("checked.png", "https://img.example/c.png", "niupic");
    QVERIFY(store->setCheck(checked, CheckState::Dead, kFirstTime));
    openWindow();
    // A picture arriving between the two grabs would make them differ, so it has to be there
    // before the first.
    QTRY_VERIFY2(!model()->index(4, HistoryModel::NameColumn).data(Qt::DecorationRole).isNull(),
        "the picture is decoded");
    // Row 1 holds the link of more than 300 characters and row 2 the name with a line break. Row 2
    // is clicked last and is the current row.
    selectRows({1, 2});
    view()->setFocus();
    // Focus changes how selected and current cells are drawn, so it has to be settled before both
    // grabs.
    QTRY_VERIFY(view()->hasFocus());
    const QImage ours = view()->viewport()->grab().toImage();
    // The window's delegate lays each text out once and fills the grid: what it paints is
    // what the standard delegate and the view's grid paint.
    QStyledItemDelegate standard;
    view()->setItemDelegate(&standard);
    view()->setShowGrid(true);
    const QImage theirs = view()->viewport()->grab().toImage();
    QCOMPARE(ours.size(), theirs.size());
    QVERIFY2(ours == theirs, "the cells look as the standard delegate draws them");
}

QString TestHistoryWindow::writePicture(const QString &name, const QColor &color)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir->filePath(name);
    // Gives an empty text when saving fails, which callers can test. An existing file of that name
    // is overwritten, and reupload() uses this to change a picture already sent.
    return image.save(path, "PNG") ? path : QString();
}

// Sends first and records afterwards, so the entry carries what the upload returned. A failed
// upload is only warned about here. The id is filled in on the returned copy, as reupload() needs
// it to look for the successor.
HistoryEntry TestHistoryWindow::uploaded(const QString &path, const QString &host)
{
    UploadClient client(relay.endpoint());
    const UploadResult result = client.send(path, host);
    if (!result.succeeded())
        qWarning("upload of %s failed: %s", qPrintable(path), qPrintable(result.chineseReason()));
    HistoryEntry entry = UploadRecord::entryFor(result, path, QStringLiteral("quorbel"));
    entry.id = store->record(entry).value_or(0);
    return entry;
}

QVector<HistoryEntry> TestHistoryWindow::fourEntries()
{
    // Recorded with the size that was sent, which a check compares with the host's.
    HistoryEntry live = uploaded(writePicture("live.png", Qt::green));
    // uploaded() has just recorded its entry. The record is emptied so that callers decide which
    // of the four go in, and in what order.
    store->forgetAll();
    // What follows the last slash, the file name under which the relay keeps the picture; the last
    // two links reuse it.
    const QString stored = live.link.mid(live.link.lastIndexOf(QLatin1Char('/')) + 1);
    const QString base = QStringLiteral("https://localhost:%1/").arg(relay.port());
    QVector<HistoryEntry> entries;
    // In the order served, 404, 410 and unreachable. The entries differ in nothing but the link,
    // so a different state can come only from the link.
    for (const QString &link : {live.link, base + "i/" + QString(64, QLatin1Char('0')) + ".png",
             base + "dying/gone/" + stored,
             QStringLiteral("https://localhost:%1/i/").arg(unusedLoopbackPort()) + stored}) {
        live.link = link;
        entries << live;
    }
    return entries;
}

QStringList TestHistoryWindow::states() const
{
    QStringList list;
    for (int row = 0; row < model()->rowCount(); ++row)
        list << cell(row, HistoryModel::StatusColumn);
    return list;
}

void TestHistoryWindow::checkSelected()
{
    const QVector<HistoryEntry> entries = fourEntries();
    for (const HistoryEntry &entry : entries)
        QVERIFY(store->record(entry));
    // The 404 link once more, as the newest entry in row 0, which is not selected. It has to stay
    // "未检查" although the same link is found dead in row 3: a state belongs to an entry, not to a
    // link.
    QVERIFY(store->record(entries.at(1)));
    openWindow();
    // Newest first: rows 1 to 4 hold the four links from the last to the first.
    selectRows({1, 2, 3, 4});
    chooseFromMenu(1, QStringLiteral("检查链接"));
    const QStringList expected {"未检查", "无法访问", "失效", "失效", "可用"};
    QTRY_COMPARE_WITH_TIMEOUT(states(), expected, 30000);
    // Stored, not only shown.
    QStringList stored;
    // Reads the states back from the record and turns them into text as the window does, so one
    // list serves both comparisons.
    for (const HistoryEntry &entry : store->pageBefore({}, 0, 10))
        stored << HistoryModel::stateText(entry.check);
    QCOMPARE(stored, expected);
}

void TestHistoryWindow::checkAllWithProgress()
{
    const QVector<HistoryEntry> entries = fourEntries();
    for (const HistoryEntry &entry : entries)
        QVERIFY(store->record(entry));
    openWindow();
    auto *button = window->findChild<QPushButton *>();
    auto *progress = window->findChild<QProgressBar *>();
    QVERIFY(!progress->isVisible());
    // Stays at -1 if the bar never moves while shown, which cannot be mistaken for a step of the
    // check.
    int largestShown = -1;
    QObject::connect(progress, &QProgressBar::valueChanged, [&](int value) {
        // Values set while the bar is hidden, or with another maximum than the four entries, are
        // not progress of this check and are passed over.
        if (progress->isVisible() && progress->maximum() == entries.size())
            largestShown = std::max(largestShown, value);
    });
    button->click();
    // Tested straight after the click, with no events in between: the click itself has to show the
    // bar and turn the button into the one that stops.
    QVERIFY(progress->isVisible());
    QCOMPARE(button->text(), QStringLiteral("停止检查"));
    QTRY_VERIFY2_WITH_TIMEOUT(!progress->isVisible(), "the check of every link ended", 30000);
    // The bar has to reach 4 of 4 while it is still visible, not vanish one step early.
    QCOMPARE(largestShown, entries.size());
    QCOMPARE(button->text(), QStringLiteral("检查全部链接"));
    QCOMPARE(window->findChild<QLabel *>()->text(), QStringLiteral("检查完成"));
    QCOMPARE(states(), QStringList({"无法访问", "失效", "失效", "可用"}));
}

void TestHistoryWindow::reupload_data()
{
    QTest::addColumn<QString>("afterwards"); // what happens to the file once it was sent
    QTest::addColumn<bool>("sent");
    QTest::addRow("the file as it was sent") << "" << true;
    QTest::addRow("the file changed since") << "change" << false;
    QTest::addRow("the file moved away") << "move" << false;
}

void TestHistoryWindow::reupload()
{
    QFETCH(QString, afterwards);
    QFETCH(bool, sent);
    const QString path = writePicture("sent.png", Qt::blue);
    const HistoryEntry old = uploaded(path, QStringLiteral("ali"));
    QVERIFY(!old.sha256.isEmpty());
    // Done after the upload, so the entry describes the blue picture while its path now leads to a
    // red one.
    if (afterwards == QLatin1String("change"))
        QVERIFY(!writePicture("sent.png", Qt::red).isEmpty());
    if (afterwards == QLatin1String("move"))
        QVERIFY(QFile::rename(path, dir->filePath("moved.png")));
    // Taken after the first upload and before the second, so the difference counts only what the
    // window sends.
    const int requestsBefore = relay.requests().size();
    openWindow();
    selectRows({0});
    chooseFromMenu(0, QStringLiteral("重新上传到/搜狗"));
    auto *message = window->findChild<QLabel *>();
    // Both outcomes begin with this text, so one wait serves the cases that send and those that
    // refuse.
    QTRY_VERIFY2_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("重新上传: ")),
        "the upload again came to an end", 30000);
    if (!sent) {
        QCOMPARE(model()->rowCount(), 1);
        // A refused file must not reach the relay at all, so the number of requests stays the
        // same.
        QCOMPARE(relay.requests().size(), requestsBefore);
        QVERIFY2(message->text().startsWith(QStringLiteral("重新上传: 0 个成功, 1 个没有上传: ")),
            qPrintable(message->text()));
        return;
    }
    QCOMPARE(message->text(), QStringLiteral("重新上传: 1 个成功"));
    // The new link at the top, sent once more to the host chosen, serving the same bytes.
    QTRY_COMPARE(model()->rowCount(), 2);
    QCOMPARE(cell(0, HistoryModel::HostColumn), QStringLiteral("搜狗"));
    QCOMPARE(relay.requests().size(), requestsBefore + 1);
    const QString link = cell(0, HistoryModel::LinkColumn);
    QVERIFY(relay.serves(link, path));
    // The new entry has to be tied to the old one in the record, not merely stand above it.
    const std::optional<HistoryEntry> successor = store->newestSuccessor(old.id);
    QVERIFY(successor);
    QCOMPARE(successor->link, link);
}

void TestHistoryWindow::mainWindowUploadsAppearAtOnce()
{
    // The window records where the user's history is: the test's folder here.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Set before the main window is made and put back after the inner block has destroyed it, so
    // the window sees the test's folder for its whole life.
    qputenv("XDG_DATA_HOME", dir->path().toUtf8());
    {
        MabrexPic main;
        main.setRelay(relay.endpoint());
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Refers to the main window. Declared after it, it is destroyed before it.
        HistoryLauncher launcher(main);
        launcher.open();
        HistoryWindow *history = launcher.window();
        QVERIFY(QTest::qWaitForWindowActive(history));
        // The empty list has to be read to its end before anything is uploaded. The row that comes
        // later is then known to have been added to an open window.
        QTRY_VERIFY2(history->model()->isComplete(), "the empty history is read");
        QCOMPARE(history->model()->rowCount(), 0);

        const QString path = writePicture("from the window.png", Qt::yellow);
        QVERIFY(WindowDriver::dropFiles(&main, WindowDriver::fileUrls({path})));
        // The drop is handled a little later than it is made, and a batch started before the row
        // exists would have nothing to send.
        QTRY_COMPARE(WindowDriver::table(main)->rowCount(), 1);
        QVERIFY(WindowDriver::runBatch(main));
        const QString link = WindowDriver::cell(main, 0, 4);
        QVERIFY(!link.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(history->model()->rowCount(), 1, 10000);
        QCOMPARE(history->model()->index(0, HistoryModel::LinkColumn).data().toString(), link);
        // It came without the history window being activated again.
        QVERIFY(history->isActiveWindow());
    }
    qputenv("XDG_DATA_HOME", dataHome);
}

QUORBEL_TEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
