// Files dropped on the window from a file manager, delivered as the toolkit delivers drops.
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/imageintake.h"
#include "ui/imagelist.h"
#include "ui/mabrexpic.h"

#include <QComboBox>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace WindowDriver;

namespace {

// The texts of column 6, the status column, as rowCells() and statuses() return them.
const QString kNotUploaded = QStringLiteral("未上传");
const QString kUploaded = QStringLiteral("上传成功");

// Every cell of a row as the user sees it, the host box included.
QStringList rowCells(const MabrexPic &window, int row)
{
    QStringList cells;
    // Column 5 is left out because it holds the host box, a widget and not text; the box is added
    // at the end instead.
    for (int column : {0, 1, 2, 3, 4, 6})
        cells << cell(window, row, column);
    const QComboBox *box = hostBox(window, row);
    // The selected label and the number of entries, such as 阿里/8. A row without a box gives a text
    // of its own, so it fails a comparison instead of dereferencing null.
    cells << (box ? box->currentText() + QLatin1Char('/') + QString::number(box->count())
                  : QStringLiteral("no box"));
    return cells;
}

} // namespace

// Most tests here send drag and drop events to the window and then read the table. Small drops are
// rows as soon as the drop returns and can be checked at once; larger ones arrive in slices, so
// those tests poll for the final count and count the rows in between to prove that the work was
// still going on.
class TestDragDrop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dragEnterOffersCopy_data();
    void dragEnterOffersCopy();
    void severalImagesBecomeRowsInOrder();
    void dropIsExactlyAPick();
    void onlyImagesOfAMixAreTaken();
    void fileUriHosts_data();
    void fileUriHosts();
    void dropAnywhereOnTheWindow_data();
    void dropAnywhereOnTheWindow();
    void droppedDuringBatchWaitsForNext();
    void proposedMoveIsTakenAsCopy_data();
    void proposedMoveIsTakenAsCopy();
    void manyFilesBecomeRowsInSlices();
    void laterFilesQueueBehindASliceInProgress();
    void closingOrClearingDropsTheRest_data();
    void closingOrClearingDropsTheRest();
    void batchMidwayTakesTheRowsThatExist();
    void intakeIsBounded_data();
    void intakeIsBounded();

private:
    // The size matters only to tests that look at the size cell or the trace, so the others leave
    // it at the default.
    QString makeFile(const QString &name, int bytes = 512)
    {
        return fixture.makeImage(name, bytes);
    }
    QStringList makeFiles(int count);
    QWidget *widgetNamed(const QString &which) const;

    WindowFixture fixture;
    MabrexPic *window = nullptr;
};

// Enough files that they become rows over several slices.
QStringList TestDragDrop::makeFiles(int count)
{
    QStringList paths;
    // The number is padded to five digits, as in "many 00007.png", so the names have equal length
    // and sort in the order they were made.
    for (int i = 0; i < count; ++i)
        paths << makeFile(QStringLiteral("many %1.png").arg(i, 5, 10, QLatin1Char('0')));
    return paths;
}

// Turns a data row's text into a widget at test time, because the widgets do not exist yet when
// the data function runs. "host box" needs a row in the table. Any other text gives the window
// itself.
QWidget *TestDragDrop::widgetNamed(const QString &which) const
{
    if (which == QLatin1String("table rows"))
        return table(*window)->viewport();
    if (which == QLatin1String("host box"))
        return hostBox(*window, 0);
    if (which == QLatin1String("upload button"))
        return button(*window, QStringLiteral("上传图片"));
    return window;
}

void TestDragDrop::initTestCase()
{
    QVERIFY(fixture.setUp());
}

void TestDragDrop::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestDragDrop::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestDragDrop::dragEnterOffersCopy_data()
{
    // A leading "/" marks a name to be made as a folder, as with "/album.png".
    QTest::addColumn<QStringList>("files"); // made in the folder; "-" marks one that is gone
    QTest::addColumn<QStringList>("others"); // URLs as they are
    QTest::addColumn<bool>("offered");
    QTest::addRow("one image") << QStringList {"a.png"} << QStringList() << true;
    QTest::addRow("upper-case suffix") << QStringList {"SHOT.JPG"} << QStringList() << true;
    QTest::addRow("jpeg without a dot") << QStringList {"scan.xjpeg"} << QStringList() << true;
    QTest::addRow("image among others")
        << QStringList {"notes.txt", "b.gif"} << QStringList {"http://localhost/c.png"} << true;
    QTest::addRow("text file only") << QStringList {"notes.txt"} << QStringList() << false;
    QTest::addRow("jpe is not offered") << QStringList {"old.jpe"} << QStringList() << false;
    QTest::addRow("remote image only")
        << QStringList() << QStringList {"http://localhost/c.png"} << false;
    QTest::addRow("vanished image only") << QStringList {"-gone.png"} << QStringList() << false;
    // The suffix alone would let this one through; it has to be recognised as a folder.
    QTest::addRow("folder named like an image")
        << QStringList {"/album.png"} << QStringList() << false;
    QTest::addRow("nothing") << QStringList() << QStringList() << false;
}

void TestDragDrop::dragEnterOffersCopy()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, others);
    QFETCH(bool, offered);
    QList<QUrl> urls;
    for (const QString &file : files) {
        if (file.startsWith(QLatin1Char('-'))) {
            // No file is made, so the URL is well formed but points at nothing.
            urls << QUrl::fromLocalFile(fixture.filePath(file.mid(1)));
        } else if (file.startsWith(QLatin1Char('/'))) {
            // mkpath() takes the name without its slash, relative to the fixture's folder.
            QVERIFY(QDir(fixture.folderPath()).mkpath(file.mid(1)));
            urls << QUrl::fromLocalFile(fixture.filePath(file.mid(1)));
        } else {
            urls << QUrl::fromLocalFile(makeFile(file));
        }
    }
    for (const QString &other : others)
        urls << QUrl(other);

    // Asked over the table's viewport and over the window, since a drag can enter at either and
    // both must give the same answer.
    QCOMPARE(dragEnter(table(*window)->viewport(), urls), offered);
    QCOMPARE(dragEnter(window, urls), offered);
    QCOMPARE(table(*window)->rowCount(), 0); // entering adds nothing
}

void TestDragDrop::severalImagesBecomeRowsInOrder()
{
    // Given out of alphabetical order, so sorting by name would be noticed. The sizes cover the
    // rounding: 3000 bytes show as 3KB, 10 as 1KB, and exactly 1024 as 1KB, not 2KB.
    const QStringList paths {makeFile(QStringLiteral("c third.png"), 3000),
        makeFile(QStringLiteral("a-first.JPG"), 10), makeFile(QStringLiteral("b.webp"), 1024)};
    QVERIFY(dropFiles(table(*window)->viewport(), fileUrls(paths)));

    // No waiting: three files fit in the first slice, which is added before the drop returns.
    QCOMPARE(table(*window)->rowCount(), 3);
    QCOMPARE(rowCells(*window, 0),
        QStringList({"1", "c third.png", paths[0], "3KB", QString(), kNotUploaded, "阿里/8"}));
    QCOMPARE(rowCells(*window, 1),
        QStringList({"2", "a-first.JPG", paths[1], "1KB", QString(), kNotUploaded, "阿里/8"}));
    QCOMPARE(rowCells(*window, 2),
        QStringList({"3", "b.webp", paths[2], "1KB", QString(), kNotUploaded, "阿里/8"}));
    // Each row has a box of its own.
    QVERIFY(hostBox(*window, 0) != hostBox(*window, 1));
    // Adding rows must not select them, just as when one is picked in the dialog.
    QVERIFY(table(*window)->selectionModel()->selectedIndexes().isEmpty());
}

// Same cells and the same trace lines as picking the file in the dialog.
void TestDragDrop::dropIsExactlyAPick()
{
    const QString path = makeFile(QStringLiteral("same one.png"), 700);
    QStringList picked, dropped;
    {
        // The block ends this capture before the next begins, so each list holds the lines of one
        // way in only.
        TraceCapture trace;
        addImage(*window, path);
        picked = trace.lines();
    }
    {
        TraceCapture trace;
        QVERIFY(dropFiles(window, fileUrls({path})));
        dropped = trace.lines();
    }
    QCOMPARE(table(*window)->rowCount(), 2);
    // Column 0 is left out because it numbers the rows and must differ; the path, size, status and
    // host box have to agree.
    QCOMPARE(rowCells(*window, 1).mid(1), rowCells(*window, 0).mid(1));
    QCOMPARE(cell(*window, 1, 0), QStringLiteral("2"));
    // The row count differs by the first row; the dialog's own lines come first.
    picked.replaceInStrings(QStringLiteral("当前有数据0条"), QStringLiteral("当前有数据1条"));
    // Only the tail is compared: a pick may trace lines about the dialog first, which a drop has
    // no reason to write.
    QCOMPARE(dropped, picked.mid(picked.size() - dropped.size()));
    QCOMPARE(dropped,
        QStringList(
            {"700_same one.png", "same one.png", "当前有数据1条", "", "你选择的文件为: " + path}));
}

void TestDragDrop::onlyImagesOfAMixAreTaken()
{
    const QString first = makeFile(QStringLiteral("keep1.png"));
    const QString text = makeFile(QStringLiteral("readme.txt"));
    const QString folder = fixture.filePath(QStringLiteral("holiday"));
    QVERIFY(QDir(fixture.folderPath()).mkpath(QStringLiteral("holiday")));
    // Created first and deleted below, so its URL is that of a file that did exist when the drag
    // began.
    const QString gone = makeFile(QStringLiteral("gone.gif"));
    const QString last = makeFile(QStringLiteral("keep2.BMP"));
    const QUrl remote(QStringLiteral("http://localhost/remote.png"));
    QList<QUrl> urls = fileUrls({first, text, folder, gone});
    // The order becomes keep1, readme.txt, remote, holiday, gone, keep2. The refusals below are
    // expected in that same order.
    urls.insert(2, remote);
    urls << QUrl::fromLocalFile(last);
    QVERIFY(QFile::remove(gone)); // between the drag's start and the drop

    TraceCapture trace;
    QVERIFY(dropFiles(table(*window)->viewport(), urls));
    QCOMPARE(table(*window)->rowCount(), 2);
    QCOMPARE(cell(*window, 0, 2), first);
    QCOMPARE(cell(*window, 1, 2), last);
    // Numbered 2 although four files were refused before it: a refused file uses up no number.
    QCOMPARE(cell(*window, 1, 0), QStringLiteral("2"));

    const QStringList lines = trace.lines();
    const QStringList refused = lines.filter(QStringLiteral("不添加"));
    // Each refusal names its own reason, so the order of the checks matters: a folder is reported
    // as a folder and not as something that is no image.
    QCOMPARE(refused,
        QStringList({"不是图片, 不添加: " + text, "不是本地文件, 不添加: " + remote.toString(),
            "是文件夹, 不添加: " + folder, "无法读取文件大小, 不添加: " + gone}));
    // Refusals go to the trace alone. A message box would block the drop, and the file manager
    // with it.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(window->findChildren<QMessageBox *>().isEmpty());
}

void TestDragDrop::fileUriHosts_data()
{
    // %1 is the file's absolute path without its leading slash.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("local");
    // An empty host and localhost both mean this machine, and host names ignore case. Any other
    // host makes the file a remote one, even if the same path exists here.
    QTest::addRow("no host") << "file:///%1" << true;
    QTest::addRow("localhost") << "file://localhost/%1" << true;
    QTest::addRow("localhost in capitals") << "file://LocalHost/%1" << true;
    // Its host is the path's first folder: the path that remains is not this file's.
    QTest::addRow("first folder as host") << "file://%1" << false;
    QTest::addRow("another machine") << "file://example.org/%1" << false;
}

void TestDragDrop::fileUriHosts()
{
    QFETCH(QString, uri);
    QFETCH(bool, local);
    const QString path = makeFile(QStringLiteral("hosted.png"));
    const QString plain = makeFile(QStringLiteral("plain.png"));
    // mid(1) below cuts off the first character, which is right only if it is the slash.
    QVERIFY(path.startsWith(QLatin1Char('/')));
    // Parsed from text, as a file manager sends it. For /tmp/x/hosted.png, the form without a host
    // slash gives host "tmp" and path /x/hosted.png.
    const QUrl url = QUrl::fromEncoded(uri.arg(path.mid(1)).toUtf8());

    // Asked with this URL alone, so the answer depends on its host only.
    QCOMPARE(dragEnter(window, {url}), local);
    TraceCapture trace;
    // Beside a plain file, so that the drop is taken either way.
    QVERIFY(dropFiles(window, {url, QUrl::fromLocalFile(plain)}));
    QCOMPARE(table(*window)->rowCount(), local ? 2 : 1);
    // The plain file comes last in the drop and so sits in the last row, whether or not the other
    // was taken.
    QCOMPARE(cell(*window, table(*window)->rowCount() - 1, 2), plain);
    if (local)
        QCOMPARE(cell(*window, 0, 2), path);
    else
        QCOMPARE(trace.lines().filter(QStringLiteral("不添加")),
            QStringList(QStringLiteral("不是本地文件, 不添加: ") + url.toDisplayString()));
}

void TestDragDrop::dropAnywhereOnTheWindow_data()
{
    QTest::addColumn<QString>("target");
    QTest::addRow("rows of the table") << "table rows";
    QTest::addRow("a row's host box") << "host box";
    QTest::addRow("upload button") << "upload button";
    QTest::addRow("window background") << "window";
}

// Child widgets such as the host box and the button lie over the window, and a drop on one of them
// has to add a row just as well.
void TestDragDrop::dropAnywhereOnTheWindow()
{
    QFETCH(QString, target);
    const QString path = makeFile(QStringLiteral("anywhere.png"));
    QVERIFY(dropFiles(window, fileUrls({path}))); // a first row, so there is a host box
    QVERIFY(dropFiles(widgetNamed(target), fileUrls({path})));
    QCOMPARE(table(*window)->rowCount(), 2);
    QCOMPARE(cell(*window, 1, 2), path);
}

// A batch works on the rows that were there when it started. A row dropped in while it runs must
// appear in the table but stay out of the queue.
void TestDragDrop::droppedDuringBatchWaitsForNext()
{
    RelayProcess::Options options;
    options.delayMs = 800; // the batch is surely still running when the drop comes
    RelayProcess relay(options);
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    const QString early = makeFile(QStringLiteral("early.png"));
    const QString late = makeFile(QStringLiteral("late.png"));
    QVERIFY(dropFiles(window, fileUrls({early})));

    button(*window, QStringLiteral("上传图片"))->click();
    // Shows that the batch was running when the drop below was made.
    QVERIFY(!button(*window, QStringLiteral("上传图片"))->isEnabled());
    QVERIFY(dropFiles(table(*window)->viewport(), fileUrls({late})));
    QVERIFY(waitForBatchEnd(*window));
    QCOMPARE(statuses(*window), QStringList({kUploaded, kNotUploaded}));
    // Only the early file was sent; the new row is still marked as not uploaded.
    QCOMPARE(relay.requests().size(), 1);
    QVERIFY(relay.serves(cell(*window, 0, 4), early));

    QVERIFY(runBatch(*window));
    QCOMPARE(statuses(*window), QStringList({kUploaded, kUploaded}));
    // One more request, not two: the second batch skips the row already uploaded.
    QCOMPARE(relay.requests().size(), 2);
    QVERIFY(relay.serves(cell(*window, 1, 4), late));
}

void TestDragDrop::proposedMoveIsTakenAsCopy_data()
{
    QTest::addColumn<int>("actions"); // what the file manager offers
    QTest::addColumn<int>("modifiers"); // held during the drag; Shift proposes a move
    QTest::addColumn<bool>("taken");
    // The flags travel as plain ints, a type Qt Test can store in a column without registration,
    // and are turned back into flags in the test.
    const int copyOrMove = int(Qt::CopyAction | Qt::MoveAction);
    QTest::addRow("copy or move, Shift held") << copyOrMove << int(Qt::ShiftModifier) << true;
    QTest::addRow("copy or move, nothing held") << copyOrMove << int(Qt::NoModifier) << true;
    QTest::addRow("copy, move or link, Shift held")
        << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << int(Qt::ShiftModifier) << true;
    // Without Copy among the offered actions there is nothing harmless to answer, so the drag is
    // refused.
    QTest::addRow("move only") << int(Qt::MoveAction) << int(Qt::NoModifier) << false;
    QTest::addRow("move or link, Shift held")
        << int(Qt::MoveAction | Qt::LinkAction) << int(Qt::ShiftModifier) << false;
}

// A drop answered with Move makes the file manager delete the user's file: whatever the drag
// proposes, the window answers Copy, or refuses when it cannot.
void TestDragDrop::proposedMoveIsTakenAsCopy()
{
    QFETCH(int, actions);
    QFETCH(int, modifiers);
    QFETCH(bool, taken);
    const QString path = makeFile(QStringLiteral("kept.png"));
    // The events keep only a pointer to this, so it has to outlive them all.
    QMimeData mime;
    mime.setUrls(fileUrls({path}));
    QWidget *target = table(*window)->viewport();
    const QPoint at = target->rect().center();
    const auto offered = Qt::DropActions(actions);
    const auto held = Qt::KeyboardModifiers(modifiers);

    // The three events are sent by hand, in the order the toolkit uses, because the offered
    // actions and the held keys have to be chosen here. Each is answered separately, so each must
    // be checked.
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, held);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, held);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, held);
    if (held & Qt::ShiftModifier)
        QCOMPARE(drop.proposedAction(), Qt::MoveAction); // the case that matters is real
    QApplication::sendEvent(target, &drop);

    // The casts give the list one element type; the enter and move events derive from QDropEvent.
    for (QDropEvent *event :
        {static_cast<QDropEvent *>(&enter), static_cast<QDropEvent *>(&move), &drop}) {
        QCOMPARE(event->isAccepted(), taken);
        if (taken)
            QCOMPARE(event->dropAction(), Qt::CopyAction);
    }
    QCOMPARE(table(*window)->rowCount(), taken ? 1 : 0);
    QVERIFY(QFile::exists(path));
}

// The first hundred files are rows when the drop returns; the rest come in slices between
// which the window answers events, in the order of the drop.
void TestDragDrop::manyFilesBecomeRowsInSlices()
{
    // Far more than the first slice of a hundred, so many slices are left when the drop returns.
    constexpr int kFiles = 4000;
    const QStringList paths = makeFiles(kFiles);
    QVERIFY(dropFiles(table(*window)->viewport(), fileUrls(paths)));
    const int onReturn = table(*window)->rowCount();
    // The upper limit matters as much as the lower: if the whole drop were added at once, the rest
    // of the test would prove nothing.
    QVERIFY2(onReturn >= 100 && onReturn < kFiles, qPrintable(QString::number(onReturn)));
    int whenAnswered = -1;
    // A zero timer fires when the event loop next gets round to it. The row count it records shows
    // how far the intake had got when the window first answered.
    QTimer::singleShot(0, window, [&] { whenAnswered = table(*window)->rowCount(); });
    QTRY_VERIFY2_WITH_TIMEOUT(whenAnswered >= 0, "the window answered no event", 60000);
    QVERIFY2(whenAnswered < kFiles, "the rest were added before the window answered");

    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), kFiles, 120000);
    for (int row = 0; row < kFiles; ++row) {
        // The numbers run on across the borders between slices, and the paths show that none was
        // lost, doubled or moved.
        QCOMPARE(cell(*window, row, 0), QString::number(row + 1));
        QCOMPARE(cell(*window, row, 2), paths[row]);
        QVERIFY(hostBox(*window, row));
    }
    QCOMPARE(cell(*window, kFiles - 1, 6), kNotUploaded);

    // Each box sits over its own cell, at the top, in the middle and at the end of the table,
    // before and after scrolling to the end.
    QTableWidget *tableWidget = table(*window);
    // visualRect() and the geometry of a box are both relative to the table's viewport, so they
    // can be compared directly, also for rows scrolled out of sight.
    const auto boxesOverCells = [&] {
        for (int row : {0, kFiles / 2, kFiles - 1}) {
            const QRect cellRect = tableWidget->visualRect(tableWidget->model()->index(row, 5));
            if (hostBox(*window, row)->geometry() != cellRect)
                return false;
        }
        return true;
    };
    // Polled because the table may lay out its cell widgets some time after the rows were
    // inserted.
    QTRY_VERIFY2(boxesOverCells(), "the host boxes were never placed over their cells");
    tableWidget->scrollToBottom();
    QTRY_VERIFY2(boxesOverCells(), "the host boxes were not over their cells after scrolling");
    // After scrolling to the end the last box must really be shown, not merely have the right
    // rectangle.
    QVERIFY(hostBox(*window, kFiles - 1)->isVisible());
}

void TestDragDrop::laterFilesQueueBehindASliceInProgress()
{
    const QStringList many = makeFiles(1500);
    const QStringList later {
        makeFile(QStringLiteral("later 1.png")), makeFile(QStringLiteral("later 2.png"))};
    QVERIFY(dropFiles(window, fileUrls(many)));
    QVERIFY(table(*window)->rowCount() < many.size());
    // Another way in for files, while the first drop is still being added.
    window->addImageFiles(fileUrls(later));
    // Still fewer rows than the first drop has files, so the call above did not finish that drop
    // itself before returning.
    QVERIFY(table(*window)->rowCount() < many.size());

    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), many.size() + 2, 120000);
    // 1500 files fill rows 0 to 1499; the later two follow in rows 1500 and 1501, the last of them
    // numbered 1502.
    QCOMPARE(cell(*window, many.size() - 1, 2), many.last());
    QCOMPARE(cell(*window, many.size(), 2), later[0]);
    QCOMPARE(cell(*window, many.size() + 1, 2), later[1]);
    QCOMPARE(cell(*window, many.size() + 1, 0), QString::number(many.size() + 2));
}

void TestDragDrop::closingOrClearingDropsTheRest_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("window closed") << "close";
    QTest::addRow("table cleared") << "清空表格";
}

void TestDragDrop::closingOrClearingDropsTheRest()
{
    QFETCH(QString, how);
    const QStringList many = makeFiles(3000);
    QVERIFY(dropFiles(window, fileUrls(many)));
    // Without files still waiting there would be nothing for the close or the clearing to drop.
    QVERIFY(table(*window)->rowCount() < many.size());
    if (how == QLatin1String("close")) {
        QVERIFY(window->close());
    } else {
        chooseFromMenu(*window, how);
        // After clearing, the next slice must not fill the table again.
        QTRY_COMPARE(table(*window)->rowCount(), 0);
    }
    const int left = table(*window)->rowCount();
    // qWaitFor() returns true as soon as the count changes, so the check passes only if it held
    // still for the full second.
    QVERIFY2(!QTest::qWaitFor([&] { return table(*window)->rowCount() != left; }, 1000),
        "rows were still added afterwards");
    // For the closed window, whose rows stay in the table, this shows that the rest was dropped
    // and not simply finished.
    QVERIFY(left < many.size());

    if (how != QLatin1String("close")) {
        // The table works as before: a new drop, numbered from 1.
        QVERIFY(dropFiles(window, fileUrls({many[7]})));
        QCOMPARE(table(*window)->rowCount(), 1);
        QCOMPARE(cell(*window, 0, 0), QStringLiteral("1"));
        QCOMPARE(cell(*window, 0, 2), many[7]);
    }
}

// A batch started while a drop is still being added sends the rows there are; the others wait
// for the next batch.
void TestDragDrop::batchMidwayTakesTheRowsThatExist()
{
    RelayProcess relay;
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    const QStringList many = makeFiles(1500);
    QVERIFY(dropFiles(window, fileUrls(many)));
    // Read just before the click with no event processed in between, so it is exactly the number
    // of rows the batch finds.
    const int existing = table(*window)->rowCount();
    QVERIFY(existing < many.size());
    button(*window, QStringLiteral("上传图片"))->click();
    QVERIFY(waitForBatchEnd(*window));
    // The slices go on during and after the batch, so the remaining rows may still be arriving
    // when it ends.
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), many.size(), 120000);

    QCOMPARE(relay.requests().size(), existing);
    const QStringList all = statuses(*window);
    // The border is sharp: rows 0 to existing - 1 are uploaded, and those added since are
    // untouched.
    QCOMPARE(all.mid(0, existing), QVector<QString>(existing, kUploaded).toList());
    QCOMPARE(all.mid(existing), QVector<QString>(many.size() - existing, kNotUploaded).toList());
    // The last row of the batch is the likeliest to be mixed up with rows added while it ran.
    QVERIFY(relay.serves(cell(*window, existing - 1, 4), many[existing - 1]));
}

void TestDragDrop::intakeIsBounded_data()
{
    QTest::addColumn<QString>(
        "how"); // "drop", or "given" as a later launch and the command line give
    QTest::addColumn<int>("waiting"); // files given just before, still waiting to become rows
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("refused");
    QTest::addRow("a drop at the bound") << "drop" << 0 << 10000 << 0;
    QTest::addRow("a drop one past it") << "drop" << 0 << 10001 << 1;
    // 100,000 given, 10,000 taken, 90,000 refused.
    QTest::addRow("a hundred thousand given") << "given" << 0 << 100000 << 90000;
    // The first slice of the earlier ones is rows already: 9,900 wait.
    QTest::addRow("given while 9,900 wait") << "given" << 10000 << 500 << 400;
}

// One intake takes at most 10,000 files and no more than 10,000 wait; one trace line names
// how many were refused. Most files here are refused by name, which costs no row; an image
// where the bound falls shows which side of it a file is on.
void TestDragDrop::intakeIsBounded()
{
    QFETCH(QString, how);
    QFETCH(int, waiting);
    QFETCH(int, files);
    QFETCH(int, refused);
    // The files are not created: the .txt suffix is enough for a refusal, and making 100,000 files
    // would take far longer than the test itself.
    const auto named = [this](const QString &prefix, int count) {
        QList<QUrl> urls;
        urls.reserve(count);
        for (int i = 0; i < count; ++i)
            urls << QUrl::fromLocalFile(fixture.filePath(prefix + QString::number(i) + ".txt"));
        return urls;
    };
    const int taken = files - refused;
    QList<QUrl> urls = named(QStringLiteral("given "), files);
    const QString lastTaken = makeFile(QStringLiteral("last taken.png"));
    const QString firstRefused = makeFile(QStringLiteral("first refused.png"));
    // The two images sit on either side of the bound. With 500 files and 400 refused, index 99 is
    // the last one taken and index 100 the first refused.
    urls[taken - 1] = QUrl::fromLocalFile(lastTaken);
    if (refused > 0)
        urls[taken] = QUrl::fromLocalFile(firstRefused);

    TraceCapture trace;
    if (waiting > 0)
        window->addImageFiles(named(QStringLiteral("waiting "), waiting));
    if (how == QLatin1String("drop"))
        QVERIFY(dropFiles(window, urls));
    else
        window->addImageFiles(urls);
    // Waits for the intake to run empty, not for a row count, since nearly all these files end
    // without a row.
    QTRY_VERIFY2_WITH_TIMEOUT(window->imageList()->intake()->waiting() == 0,
        "waited for every file taken to be added or refused", 60000);

    // One row, holding the last file taken: a bound set one too low would give no row, and one too
    // high would give two.
    QCOMPARE(table(*window)->rowCount(), 1);
    QCOMPARE(cell(*window, 0, 2), lastTaken);
    const QStringList lines = trace.lines();
    const QStringList bounds = lines.filter(QStringLiteral("文件太多"));
    // At the bound itself there is no line. Past it there is a single line with the total, even
    // for 90,000 files.
    const QStringList expected = refused == 0
        ? QStringList()
        : QStringList(QStringLiteral("文件太多 (一次最多 10000 个, 等待添加的最多 "
                                     "10000 个), 不添加其中 %1 个")
                          .arg(refused));
    QCOMPARE(bounds, expected);
    // Files past the bound get no line of their own. Those within it do, except the one image: in
    // the last case 10000 + 100 - 1 = 10099 lines.
    QCOMPARE(lines.filter(QStringLiteral("不是图片, 不添加")).size(), waiting + taken - 1);
}

QUORBEL_TEST_MAIN(TestDragDrop)
#include "tst_dragdrop.moc"
