// Upload batches from the window to the loopback relay and back into the rows.
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/imagelist.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "upload/upfile_pic.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace WindowDriver;

namespace {

// An upper limit for a slow machine; the waits end as soon as their condition holds.
constexpr int kBatchTimeoutMs = 120000;
const QString kUploaded = QStringLiteral("上传成功");
const QString kFailed = QStringLiteral("上传失败");
const QString kNotUploaded = QStringLiteral("未上传");

// The relay logs each request as a JSON object whose "parts" array keeps the order of the form's
// parts.
QJsonArray partsOf(const QJsonObject &request)
{
    return request.value(QStringLiteral("parts")).toArray();
}

// An index past the end gives an empty string, not a crash, so a missing part shows up as a failed
// comparison. The tests read part 0, the size and name joined by an underscore, and part 4, the
// host's code.
QString partValue(const QJsonObject &request, int index)
{
    return partsOf(request).at(index).toObject().value(QStringLiteral("value")).toString();
}

} // namespace

// The shared relay runs through all the tests and its log keeps growing, so tests that use it note
// the log's length first and look only at what came after. Tests that need slow or stalled answers
// start a relay of their own and point the window at it with useRelay().
class TestBatches : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyTableShowsMessage();
    void batchQueuesRowsNotYetUploaded();
    void linksHostsAndRefusals();
    void refusedRowRetriedWithCurrentFile();
    void batchOfNoJobsEndsAtOnce();
    void rowsRemovedMidBatch_data();
    void rowsRemovedMidBatch();
    void hostChangedMidFlight();
    void uploadEntryDuringBatch();
    void moreRowsThanQueuePlaces();
    void rowsUpdateBehindModalUi_data();
    void rowsUpdateBehindModalUi();
    void closingMidBatchEndsCleanly();

private:
    // A small image whose bytes are its own, so every link can be checked against its row.
    QString makeImage(const QString &name, bool isImage = true);
    void useRelay(RelayProcess &server);
    void startBatch();
    bool batchEnded() { return waitForBatchEnd(*window, kBatchTimeoutMs); }
    bool linkServesOwnFile(int row) const;
    // The change just made landed while the batch ran: the button is still off and the relay
    // has not answered all `uploads` yet (it logs an upload as it answers). Both only get
    // further from true as time passes, so a check made now holds for the moment of the change.
    void verifyStillRunning(const RelayProcess &server, int uploads);
    QStringList statuses() const { return WindowDriver::statuses(*window); }

    WindowFixture fixture;
    RelayProcess relay;
    // The relay that linkServesOwnFile() asks. It is not owned and may be a test's local object,
    // which is gone when the test returns; init() points it back at the shared relay before the
    // next one.
    RelayProcess *current = nullptr;
    MabrexPic *window = nullptr;
};

QString TestBatches::makeImage(const QString &name, bool isImage)
{
    return fixture.makeImage(name, -1, isImage);
}

// Sets both sides together: where the window uploads, and where links are checked. Changing one
// alone would check links against the wrong relay.
void TestBatches::useRelay(RelayProcess &server)
{
    current = &server;
    window->setRelay(server.endpoint());
}

void TestBatches::startBatch()
{
    button(*window, QStringLiteral("上传图片"))->click();
}

// Column 4 holds the link and column 2 the path of the row's file. Comparing the bytes served with
// that file catches a link that is valid but belongs to another row.
bool TestBatches::linkServesOwnFile(int row) const
{
    return current->serves(cell(*window, row, 4), cell(*window, row, 2));
}

// A failed QVERIFY2 returns from this helper only, so callers must test QTest::currentTestFailed()
// afterwards and return themselves.
void TestBatches::verifyStillRunning(const RelayProcess &server, int uploads)
{
    QVERIFY2(!button(*window, QStringLiteral("上传图片"))->isEnabled(), "the batch had ended");
    QVERIFY2(server.requests().size() < uploads, "every upload was answered already");
}

void TestBatches::initTestCase()
{
    qRegisterMetaType<UploadResult>(); // for the spies on results
    QVERIFY(fixture.setUp());
    // Started once for the whole run, since the ordinary tests need no special answers.
    QVERIFY(relay.start());
}

void TestBatches::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    useRelay(relay);
}

void TestBatches::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestBatches::emptyTableShowsMessage()
{
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // Starts as an icon the test does not expect, so a box that never appeared cannot pass.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        icon = box->icon();
        box->accept();
    });
    // Blocks until the handler above accepts the box.
    startBatch();
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("请添加上传图片!"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(icon, QMessageBox::Information);
    // No worker was created, so there is no batch whose end would have to turn the button on
    // again.
    QVERIFY(window->findChildren<upfile_pic *>().isEmpty());
    QVERIFY(button(*window, QStringLiteral("上传图片"))->isEnabled());
}

void TestBatches::batchQueuesRowsNotYetUploaded()
{
    for (const QString &name :
        {QStringLiteral("q0.png"), QStringLiteral("q1.png"), QStringLiteral("q2.png")})
        addImage(*window, makeImage(name));
    // The three states a batch meets.
    table(*window)->setItem(1, 6, new QTableWidgetItem(kUploaded));
    // Writing the status cells by hand gives one row in each state without running earlier
    // batches: row 0 not uploaded, row 1 uploaded, row 2 failed. A batch takes rows 0 and 2.
    table(*window)->setItem(2, 6, new QTableWidgetItem(kFailed));
    const int before = relay.requests().size();

    TraceCapture trace;
    startBatch();
    // The button goes off during the click itself, so a second click cannot start another batch.
    QVERIFY(!button(*window, QStringLiteral("上传图片"))->isEnabled());
    QVERIFY(batchEnded());

    const QList<QJsonObject> requests = relay.requests().mid(before);
    QCOMPARE(requests.size(), 2);
    // Part 0 begins with the file's size, so only the end of it is compared.
    QVERIFY(partValue(requests[0], 0).endsWith(QStringLiteral("_q0.png")));
    QVERIFY(partValue(requests[1], 0).endsWith(QStringLiteral("_q2.png")));
    QVERIFY(trace.lines().contains(QStringLiteral("已经上传，跳过")));
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded, kUploaded}));
    QVERIFY(linkServesOwnFile(0));
    QVERIFY(linkServesOwnFile(2));
    QVERIFY(cell(*window, 1, 4).isNull()); // never touched
}

void TestBatches::linksHostsAndRefusals()
{
    addImage(*window, makeImage(QStringLiteral("baidu.png")));
    // A refusal in the middle of the batch: the rows after it must still be sent and must still
    // get their own links.
    addImage(*window, makeImage(QStringLiteral("not-an-image.png"), false));
    addImage(*window, makeImage(QStringLiteral("netease.png")));
    addImage(*window, makeImage(QStringLiteral("default.png")));
    hostBox(*window, 0)->setCurrentText(QStringLiteral("百度"));
    hostBox(*window, 2)->setCurrentText(QStringLiteral("网易"));
    const int before = relay.requests().size();

    startBatch();
    QVERIFY(batchEnded());
    QCOMPARE(statuses(), QStringList({kUploaded, kFailed, kUploaded, kUploaded}));
    QVERIFY(linkServesOwnFile(0));
    QVERIFY(cell(*window, 1, 4).isNull());
    QVERIFY(linkServesOwnFile(2));
    QVERIFY(linkServesOwnFile(3));
    const QList<QJsonObject> requests = relay.requests().mid(before);
    // The refused file counts too: it was sent, and it was the relay that turned it down.
    QCOMPARE(requests.size(), 4);
    // The codes sent for 百度, the untouched default 阿里, 网易 and the default again. They are not the
    // labels, so a change to the boxes' texts has to keep this mapping.
    const QStringList codes {"BaiDu", "ali", "Neteasy", "ali"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(partValue(requests[i], 4), codes[i]);
}

void TestBatches::refusedRowRetriedWithCurrentFile()
{
    const QString path = makeImage(QStringLiteral("later.png"), false);
    addImage(*window, path);
    startBatch();
    QVERIFY(batchEnded());
    QCOMPARE(statuses(), QStringList(kFailed));
    // Kept to show later that a retry leaves the size cell as it was when the file was added.
    const QString sizeShown = cell(*window, 0, 3);

    // The file becomes an image, and bigger, after it was added.
    QFile file(path);
    // WriteOnly truncates, so nothing of the refused content remains.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pngSignature() + QByteArray(5000, 'n'));
    // Closing flushes the data; an upload begun before that could read a shorter file.
    file.close();
    const int before = relay.requests().size();
    startBatch();
    QVERIFY(batchEnded());
    QCOMPARE(statuses(), QStringList(kUploaded));
    QVERIFY(linkServesOwnFile(0));
    QCOMPARE(relay.requests().size(), before + 1);
    // The PNG signature is 8 bytes, and 8 + 5000 = 5008: the size sent is read at upload time, not
    // taken from the cell.
    QCOMPARE(partValue(relay.requests().last(), 0), QStringLiteral("5008_later.png"));
    QCOMPARE(cell(*window, 0, 3), sizeShown);
}

// The row is already uploaded when the second batch starts, so that batch has nothing to send. It
// still goes through the usual steps, with a worker created and the button off until the end is
// reported.
void TestBatches::batchOfNoJobsEndsAtOnce()
{
    addImage(*window, makeImage(QStringLiteral("once.png")));
    startBatch();
    QVERIFY(batchEnded());
    const QString link = cell(*window, 0, 4);
    const int before = relay.requests().size();

    startBatch();
    QVERIFY(!button(*window, QStringLiteral("上传图片"))->isEnabled());
    // One worker and not two: the first batch's worker is gone by the time its end has been seen.
    QCOMPARE(window->findChildren<upfile_pic *>().size(), 1);
    QVERIFY(batchEnded());
    QCOMPARE(relay.requests().size(), before);
    QCOMPARE(cell(*window, 0, 4), link);
}

void TestBatches::rowsRemovedMidBatch_data()
{
    QTest::addColumn<QString>("entry");
    // -1 means that no row is selected before the menu is used.
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("remaining"); // names left in the table
    QTest::addRow("first row deleted") << "选择删除" << 0 << QStringList({"m1.png", "m2.png"});
    QTest::addRow("middle row deleted") << "选择删除" << 1 << QStringList({"m0.png", "m2.png"});
    QTest::addRow("table cleared") << "清空表格" << -1 << QStringList();
}

void TestBatches::rowsRemovedMidBatch()
{
    QFETCH(QString, entry);
    QFETCH(int, selected);
    QFETCH(QStringList, remaining);
    RelayProcess::Options options;
    options.delayMs = 600; // keeps the batch in flight while the user acts
    RelayProcess slow(options);
    QVERIFY(slow.start());
    useRelay(slow);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << makeImage(QStringLiteral("m%1.png").arg(i));
        addImage(*window, paths.last());
    }

    // Must exist before the batch starts, as a spy records only what is emitted after it is made.
    QSignalSpy arrived(window->imageList(), &ImageList::resultArrived);
    startBatch();
    if (selected >= 0)
        selectRow(*window, selected);
    chooseFromMenu(*window, entry);
    verifyStillRunning(slow, 3);
    // The checks in verifyStillRunning() end only that helper, so a failure has to be passed on
    // here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(batchEnded());

    QStringList names;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        names << cell(*window, row, 1);
    QCOMPARE(names, remaining);
    // Each remaining row got its own image's link, never a removed row's.
    for (int row = 0; row < remaining.size(); ++row) {
        QCOMPARE(cell(*window, row, 6), kUploaded);
        QVERIFY2(linkServesOwnFile(row), qPrintable(cell(*window, row, 1)));
    }
    // Removing a row does not recall its upload: all three files reach the relay.
    QCOMPARE(slow.requests().size(), 3);

    // Every result is announced with the file it was for, a removed row's too, and the row
    // it went into.
    QCOMPARE(arrived.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto result = arrived.at(i).at(0).value<UploadResult>();
        const QString file = arrived.at(i).at(1).toString();
        const int row = arrived.at(i).at(2).toInt();
        QCOMPARE(file, paths[i]);
        QVERIFY(result.succeeded());
        const QString name = QStringLiteral("m%1.png").arg(i);
        // indexOf() gives -1 for a removed name, which is also the row announced for it. With the
        // middle row deleted, the three results carry rows 0, -1 and 1.
        QCOMPARE(row, int(remaining.indexOf(name)));
        // A removed row has no cell to compare. The link may be dereferenced because succeeded()
        // was checked above.
        if (row >= 0)
            QCOMPARE(cell(*window, row, 4), *result.link);
    }
}

void TestBatches::hostChangedMidFlight()
{
    RelayProcess::Options options;
    options.delayMs = 300;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    useRelay(slow);
    addImage(*window, makeImage(QStringLiteral("moving.png")));

    startBatch();
    // The click has already queued the job with the host chosen at that moment, so this change
    // comes too late for it, and the relay must still see the default's code, ali.
    hostBox(*window, 0)->setCurrentText(QStringLiteral("百度"));
    verifyStillRunning(slow, 1);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(batchEnded());
    QCOMPARE(partValue(slow.requests().last(), 4), QStringLiteral("ali"));
    QCOMPARE(statuses(), QStringList(kUploaded));
    QVERIFY(linkServesOwnFile(0));
}

void TestBatches::uploadEntryDuringBatch()
{
    RelayProcess::Options options;
    options.delayMs = 800; // the batch is surely still running when the menu is used
    RelayProcess slow(options);
    QVERIFY(slow.start());
    useRelay(slow);
    addImage(*window, makeImage(QStringLiteral("d0.png")));
    addImage(*window, makeImage(QStringLiteral("d1.png")));

    TraceCapture trace;
    startBatch();
    // A QPointer becomes null if the worker is deleted, so the comparison below cannot match a
    // dangling address.
    const QPointer<upfile_pic> running = window->findChild<upfile_pic *>();
    chooseFromMenu(*window, QStringLiteral("上传文件"));
    // The same worker and no second one: the menu entry bypasses the disabled button, so the
    // window itself has to turn the request down.
    QCOMPARE(window->findChildren<upfile_pic *>(), QList<upfile_pic *>({running.data()}));
    QVERIFY(trace.lines().contains(QStringLiteral("上一批还在上传, 这次不开始新的一批")));
    QVERIFY(batchEnded());
    // Two rows, two requests; a second batch running alongside would have sent some of them again.
    QCOMPARE(slow.requests().size(), 2);
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded}));

    // Nothing is left waiting: the next batch runs as usual.
    addImage(*window, makeImage(QStringLiteral("d2.png")));
    chooseFromMenu(*window, QStringLiteral("上传文件"));
    QVERIFY(batchEnded());
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded, kUploaded}));
}

// A batch queues no more rows than the queue has places. The row left over keeps its status and
// goes with the next batch. The same path is used for each row, since rows are not merged by file.
void TestBatches::moreRowsThanQueuePlaces()
{
    // One drop: picking a thousand files through the dialog would only time the dialog.
    const QString path = makeImage(QStringLiteral("many.png"));
    QStringList paths;
    for (int i = 0; i < kQueueCapacity + 1; ++i)
        paths << path;
    QVERIFY(dropFiles(window, fileUrls(paths)));
    // A large drop becomes rows in slices after dropFiles() returns, so the full count has to be
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), kQueueCapacity + 1, kBatchTimeoutMs);
    const int before = relay.requests().size();

    startBatch(); // returns: the GUI never waits for room in the queue
    QVERIFY(batchEnded());
    // One request fewer than there are rows: the last found no place in the queue.
    QCOMPARE(relay.requests().size(), before + kQueueCapacity);
    QCOMPARE(statuses().count(kUploaded), kQueueCapacity);
    QCOMPARE(cell(*window, kQueueCapacity, 6), kNotUploaded);

    startBatch();
    QVERIFY(batchEnded());
    QCOMPARE(statuses().count(kUploaded), kQueueCapacity + 1);
    // The second batch sends just the one row left over, as the others already count as uploaded.
    QCOMPARE(relay.requests().size(), before + kQueueCapacity + 1);
}

void TestBatches::rowsUpdateBehindModalUi_data()
{
    QTest::addColumn<QString>("ui");
    QTest::addRow("sponsor dialog") << "sponsor";
    QTest::addRow("message box") << "message";
    QTest::addRow("file dialog") << "file";
    QTest::addRow("context menu") << "menu";
}

// Results reach the rows through the event loop. A dialog or menu runs a nested loop of its own,
// and the rows and the button must be updated from there too, not only after it closes.
void TestBatches::rowsUpdateBehindModalUi()
{
    QFETCH(QString, ui);
    RelayProcess::Options options;
    options.delayMs = 500; // results arrive while the modal UI is open
    RelayProcess slow(options);
    QVERIFY(slow.start());
    useRelay(slow);
    addImage(*window, makeImage(QStringLiteral("behind0.png")));
    addImage(*window, makeImage(QStringLiteral("behind1.png")));
    selectRow(*window, 0);
    startBatch();

    bool updatedWhileOpen = false;
    // Runs inside the nested loop of whatever was opened. qWaitFor() keeps processing events until
    // both rows are uploaded and the button is back on, or the time is up.
    auto watch = [&](QWidget *open) {
        updatedWhileOpen = QTest::qWaitFor(
            [&] {
                return statuses() == QStringList({kUploaded, kUploaded})
                    && button(*window, QStringLiteral("上传图片"))->isEnabled();
            },
            kBatchTimeoutMs);
        // Closed whether or not the wait succeeded; the call that opened it would not return
        // otherwise.
        open->close();
    };
    if (ui == QLatin1String("sponsor")) {
        whenShown<QDialog>(watch);
        // The signal is emitted directly, which saves finding the link's position in the label to
        // click on it.
        emit window->findChild<QLabel *>()->linkActivated(QStringLiteral("#"));
    } else if (ui == QLatin1String("message")) {
        whenShown<QMessageBox>(watch);
        chooseFromMenu(*window, QStringLiteral("复制名称"));
    } else if (ui == QLatin1String("file")) {
        whenShown<QFileDialog>(watch);
        button(*window, QStringLiteral("添加图片"))->click();
    } else {
        whenShown<QMenu>(watch);
        emit table(*window)->customContextMenuRequested(QPoint(5, 5));
    }
    // Also false if the UI never opened, because then the handler did not run.
    QVERIFY(updatedWhileOpen);
    QVERIFY(linkServesOwnFile(0));
    QVERIFY(linkServesOwnFile(1));
}

// Closing the window has to stop the worker while a request is in flight, and the rows still
// queued behind it must not be sent.
void TestBatches::closingMidBatchEndsCleanly()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("stall");
    RelayProcess stalling(options);
    QVERIFY(stalling.start());
    useRelay(stalling);
    for (int i = 0; i < 3; ++i)
        addImage(*window, makeImage(QStringLiteral("c%1.png").arg(i)));
    startBatch();
    // Waits until the first upload has reached the relay. Closing earlier might find no request to
    // abort.
    QTRY_COMPARE(stalling.requests().size(), 1);

    QPointer<upfile_pic> worker = window->findChild<upfile_pic *>();
    QVERIFY(worker);
    TraceCapture trace;
    window->close();
    // fixture.closeWindow() ends the window's life, so the pointer is dropped first. cleanup()
    // calls closeWindow() once more after this, so it has to cope with a window already closed.
    window = nullptr;
    QVERIFY(fixture.closeWindow());
    // The request in flight was aborted, not left to run into the 30 s inactivity limit.
    QVERIFY(trace.lines().contains(QStringLiteral("上传已中止")));
    QVERIFY(worker.isNull());
    QVERIFY(qurl().isEmpty());
    // Still the one request: the two other rows were not sent during or after the close.
    QCOMPARE(stalling.requests().size(), 1);
}

QUORBEL_TEST_MAIN(TestBatches)
#include "tst_batches.moc"
