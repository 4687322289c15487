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
    bool isReply;
    int rows; // reply: the job's rows
    bool done; // bools: the flag
    QVariantMap reply;
};

} // namespace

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

private:
    QString image(const QString &name);
    // Runs a worker over `queue` to its end, recording what reaches the GUI thread.
    QList<Emission> runWorker(JobQueue &queue, const RelayEndpoint &relay);

    QTemporaryDir dir;
    RelayProcess relay;
};

QString TestWorker::image(const QString &name)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(pngSignature() + name.toUtf8());
    return file.fileName();
}

QList<Emission> TestWorker::runWorker(JobQueue &queue, const RelayEndpoint &endpoint)
{
    QList<Emission> emissions;
    upfile_pic worker(queue, endpoint);
    QObject receiver; // lives on this thread, as the window does
    connect(&worker, &upfile_pic::signal, &receiver, [&](const QVariantMap &reply, int rows) {
        emissions.append({true, rows, false, reply});
    });
    connect(&worker, &upfile_pic::bools, &receiver, [&](bool done) {
        emissions.append({false, -1, done, {}});
    });
    worker.start();
    if (!QTest::qWaitFor([&] { return worker.isFinished(); }, 60000))
        qWarning("worker did not finish");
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
    QTest::addRow("rows 0, 2, 3") << QList<int>({0, 2, 3});
}

void TestWorker::emissionOrder()
{
    QFETCH(QList<int>, rows);
    JobQueue queue(10);
    for (int row : rows)
        queue.put({image(QStringLiteral("r%1.png").arg(row)), QStringLiteral("ali"), row});

    const QList<Emission> emissions = runWorker(queue, relay.endpoint());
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
    QCOMPARE(QJsonObject::fromVariantMap(emissions[0].reply),
        refusing.requests().last().value("reply").toObject());
}

void TestWorker::traceShowsQueuedPathAndCode()
{
    const QString path = image(QStringLiteral("traced.png"));
    JobQueue queue(10);
    queue.put({path, QStringLiteral("Neteasy"), 1});
    TraceCapture trace;
    runWorker(queue, relay.endpoint());
    QVERIFY(trace.lines().contains(QStringLiteral("已经启动线程, ") + path + " Neteasy"));
    QCOMPARE(relay.requests().last().value("parts").toArray().at(4).toObject().value("value"),
        QJsonValue("Neteasy"));
}

void TestWorker::noReplyGivesEmptyMapAndGoesOn()
{
    JobQueue queue(10);
    queue.put({dir.filePath(QStringLiteral("missing.png")), QStringLiteral("ali"), 0});
    queue.put({image(QStringLiteral("after.png")), QStringLiteral("ali"), 1});
    const QList<Emission> emissions = runWorker(queue, relay.endpoint());
    QCOMPARE(emissions.size(), 5);
    QCOMPARE(emissions[0].rows, 0);
    QCOMPARE(emissions[0].reply, QVariantMap());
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
    QTRY_COMPARE(stalling.requests().size(), 1);
    TraceCapture trace;
    worker.stop();
    QVERIFY(worker.wait(25000)); // a guard, below the 30 s inactivity limit
    // The stop aborted the request; it did not wait for the limit.
    QVERIFY(trace.lines().contains(QStringLiteral("上传已中止")));
    QCoreApplication::processEvents();
    QCOMPARE(replies, 0);
    QVERIFY(queue.isEmpty());
    QCOMPARE(stalling.requests().size(), 1);
}

QUORBEL_TEST_MAIN(TestWorker)
#include "tst_worker.moc"
