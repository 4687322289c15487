// The upload worker: what it emits, in which order, and how it ends.
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "upload/jobqueue.h"
#include "upload/upfile_pic.h"
#include "upload/uploadreply.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One emission as the window receives it.
struct Emission
{
    // True for signal, false for bools; it tells which of the fields below carry a value.
    bool isReply;
    int rows; // reply: the job's rows
    bool done; // bools: the flag
    // Empty for bools, but also for a job without a reply, so look at isReply first.
    QVariantMap reply;
};

struct Progress
{
    int rows;
    qint64 sent;
    qint64 total;
};

// What came beside signal and bools.
struct SideReports
{
    QList<Progress> progress;
    QList<QPair<int, UploadFailure>> noReply;
    // For each noReply, how many emissions of signal/bools had come before it.
    QList<int> noReplyAt;
};

} // namespace

// Runs upfile_pic on real queues against relay processes and checks the signals it sends back.
// Most tests fill a JobQueue and call runWorker, which returns the signal and bools emissions in
// order and, on request, the progress and noReply reports beside them. The stop test drives the
// worker itself, since it has to act while a request is open. The member relay is shared and
// behaves normally; tests that need a refusing, stalling or slow one start their own.
class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emissionOrder_data();
    void emissionOrder();
    void refusalPassedUnchanged();
    void traceShowsQueuedPathAndCode();
    void noReplyGivesEmptyMapAndGoesOn();
    void stopAbortsAndDropsTheRest();
    void progressRisesToTheEndForTheRowInFlight();

private:
    QString image(const QString &name);
    // Runs a worker over `queue` to its end, recording what reaches the GUI thread.
    QList<Emission> runWorker(
        JobQueue &queue, const RelayEndpoint &relay, SideReports *side = nullptr);

    QTemporaryDir dir;
    RelayProcess relay;
};

QString TestWorker::image(const QString &name)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    // The name follows the signature, so files with different names also differ in content. The
    // file is closed when the function returns, before a worker can read it.
    file.write(pngSignature() + name.toUtf8());
    return file.fileName();
}

QList<Emission> TestWorker::runWorker(
    JobQueue &queue, const RelayEndpoint &endpoint, SideReports *side)
{
    QList<Emission> emissions;
    upfile_pic worker(queue, endpoint);
    // As the context object it makes Qt queue signals from the worker thread to this one, so the
    // lambdas can fill the lists without a lock.
    QObject receiver; // lives on this thread, as the window does
    if (side) {
        connect(&worker, &upfile_pic::progress, &receiver,
            [&, side](int rows, qint64 sent, qint64 total) {
                side->progress.append({rows, sent, total});
            });
        connect(&worker, &upfile_pic::noReply, &receiver, [&, side](int rows, UploadFailure why) {
            side->noReply.append({rows, why});
            // The signals reach one receiver from one thread and so arrive in the order they were
            // sent; the current count is therefore the index of the emission that follows.
            side->noReplyAt.append(emissions.size());
        });
    }
    connect(&worker, &upfile_pic::signal, &receiver, [&](const QVariantMap &reply, int rows) {
        emissions.append({true, rows, false, reply});
    });
    connect(&worker, &upfile_pic::bools, &receiver, [&](bool done) {
        emissions.append({false, -1, done, {}});
    });
    // Started only after the connections are made, or early emissions would be lost.
    worker.start();
    // qWaitFor keeps the event loop running, which the queued signals need in order to arrive.
    if (!QTest::qWaitFor([&] { return worker.isFinished(); }, 60000))
        qWarning("worker did not finish");
    // The thread can be finished while its last signals still wait in this thread's event queue.
    QCoreApplication::processEvents(); // the last queued deliveries
    return emissions;
}

void TestWorker::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(relay.start());
}

void TestWorker::emissionOrder_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addRow("no jobs") << QList<int>();
    // The gap after 0 shows that the job's own row is reported and not a running count.
    QTest::addRow("rows 0, 2, 3") << QList<int>({0, 2, 3});
}

void TestWorker::emissionOrder()
{
    QFETCH(QList<int>, rows);
    JobQueue queue(10);
    for (int row : rows)
        queue.put({image(QStringLiteral("r%1.png").arg(row)), QStringLiteral("ali"), row});

    const QList<Emission> emissions = runWorker(queue, relay.endpoint());
    // Each job gives a reply and then bools(false), and one bools(true) closes the run. Three jobs
    // make 7 emissions, with replies at 0, 2 and 4; an empty queue makes just the closing one.
    QCOMPARE(emissions.size(), 2 * rows.size() + 1);
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY(emissions[2 * i].isReply);
        QCOMPARE(emissions[2 * i].rows, rows[i]);
        QVERIFY(UploadReply::linkFor(emissions[2 * i].reply, QStringLiteral("ali")));
        QVERIFY(!emissions[2 * i + 1].isReply);
        QCOMPARE(emissions[2 * i + 1].done, false);
    }
    QVERIFY(!emissions.last().isReply);
    QCOMPARE(emissions.last().done, true);
    QVERIFY(queue.isEmpty());
}

void TestWorker::refusalPassedUnchanged()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    RelayProcess refusing(options);
    QVERIFY(refusing.start());
    JobQueue queue(10);
    queue.put({image(QStringLiteral("refused.png")), QStringLiteral("ali"), 5});
    const QList<Emission> emissions = runWorker(queue, refusing.endpoint());
    QCOMPARE(emissions.size(), 3);
    QCOMPARE(emissions[0].rows, 5);
    // A refusal is still a reply: the map must equal what the relay logged as sent, with nothing
    // added or removed. Judging it is left to linkFor.
    QCOMPARE(QJsonObject::fromVariantMap(emissions[0].reply),
        refusing.requests().last().value("reply").toObject());
}

void TestWorker::traceShowsQueuedPathAndCode()
{
    const QString path = image(QStringLiteral("traced.png"));
    JobQueue queue(10);
    queue.put({path, QStringLiteral("Neteasy"), 1});
    // Must exist before the worker runs, since it is there to catch what the worker logs.
    TraceCapture trace;
    runWorker(queue, relay.endpoint());
    QVERIFY(trace.lines().contains(QStringLiteral("已经启动线程, ") + path + " Neteasy"));
    // The code has to arrive as queued, as the value of the fifth part of the request.
    QCOMPARE(relay.requests().last().value("parts").toArray().at(4).toObject().value("value"),
        QJsonValue("Neteasy"));
}

void TestWorker::noReplyGivesEmptyMapAndGoesOn()
{
    JobQueue queue(10);
    // This file is never created, so the job fails before there is a reply to read.
    queue.put({dir.filePath(QStringLiteral("missing.png")), QStringLiteral("ali"), 0});
    queue.put({image(QStringLiteral("after.png")), QStringLiteral("ali"), 1});
    SideReports side;
    const QList<Emission> emissions = runWorker(queue, relay.endpoint(), &side);
    // The failed job still gets its pair of emissions, so two jobs give 2 * 2 + 1 and the second
    // one's reply stays at index 2.
    QCOMPARE(emissions.size(), 5);
    QCOMPARE(emissions[0].rows, 0);
    QCOMPARE(emissions[0].reply, QVariantMap());
    // Why, for that job only, just before its empty reply.
    QCOMPARE(side.noReply.size(), 1);
    QCOMPARE(side.noReply[0].first, 0);
    QCOMPARE(side.noReply[0].second, UploadFailure::FileUnreadable);
    QCOMPARE(side.noReplyAt[0], 0);
    QCOMPARE(emissions[2].rows, 1);
    QVERIFY(UploadReply::linkFor(emissions[2].reply, QStringLiteral("ali")));
    QCOMPARE(emissions[4].done, true);
}

void TestWorker::stopAbortsAndDropsTheRest()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("stall");
    RelayProcess stalling(options);
    QVERIFY(stalling.start());
    JobQueue queue(10);
    for (int i = 0; i < 3; ++i)
        queue.put({image(QStringLiteral("s%1.png").arg(i)), QStringLiteral("ali"), i});

    int replies = 0;
    upfile_pic worker(queue, stalling.endpoint());
    connect(&worker, &upfile_pic::signal, this, [&] { ++replies; });
    worker.start();
    // Waits until the relay has the first request. From here on one job is in flight and two are
    // still queued, the state that stop() must deal with.
    QTRY_COMPARE(stalling.requests().size(), 1);
    TraceCapture trace;
    worker.stop();
    QVERIFY(worker.wait(25000)); // a guard, below the 30 s inactivity limit
    // The stop aborted the request; it did not wait for the limit.
    QVERIFY(trace.lines().contains(QStringLiteral("上传已中止")));
    // wait() blocked this thread's event loop, so a reply sent meanwhile would only be delivered
    // here; counting earlier would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(replies, 0);
    QVERIFY(queue.isEmpty());
    // Still one request: the two queued jobs were dropped and not sent.
    QCOMPARE(stalling.requests().size(), 1);
}

void TestWorker::progressRisesToTheEndForTheRowInFlight()
{
    // Read slowly, so the body takes a few seconds and progress has something to show.
    RelayProcess::Options options;
    options.readRate = 1024 * 1024;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray body = pngSignature() + QByteArray(3 * 1024 * 1024, 'b');
    const QString path = dir.filePath(QStringLiteral("big.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    // Flushes the data, so the worker finds the full length; the QFile itself lives on to the end
    // of the test.
    file.close();

    JobQueue queue(10);
    queue.put({path, QStringLiteral("ali"), 7});
    // A second row, to show that each progress report carries the row of its own job.
    queue.put({image(QStringLiteral("small.png")), QStringLiteral("ali"), 8});
    SideReports side;
    const QList<Emission> emissions = runWorker(queue, slow.endpoint(), &side);
    QCOMPARE(emissions.size(), 5);
    QVERIFY(UploadReply::linkFor(emissions[0].reply, QStringLiteral("ali")));

    QList<Progress> big;
    for (const Progress &p : side.progress) {
        if (p.rows == 7)
            big.append(p);
        else
            QCOMPARE(p.rows, 8);
    }
    QVERIFY2(big.size() >= 3, "a slow body reports progress along the way");
    // Starts below zero so that a first report of 0 percent counts as a rise.
    int lastPercent = -1;
    for (const Progress &p : big) {
        // The total covers the whole request body, which holds other parts besides the picture, so
        // it must exceed the file's size.
        QVERIFY(p.total > body.size());
        QVERIFY(p.sent <= p.total);
        // Whole percentages, rounded down: 1 of 3 bytes gives 33. Since each must exceed the last,
        // a row can have at most 101 reports, from 0 to 100.
        const int percent = int(p.sent * 100 / p.total);
        QVERIFY2(percent > lastPercent, "each report is a new, higher percentage");
        lastPercent = percent;
    }
    // The row must end at exactly 100 percent; rising values alone would also allow a stop at 99.
    QCOMPARE(big.last().sent, big.last().total);
}

QUORBEL_TEST_MAIN(TestWorker)
#include "tst_worker.moc"
