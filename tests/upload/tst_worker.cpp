// The upload worker: what it emits, in which order, and how it ends.
#include "support/faultsetup.h"
#include "support/loopbackport.h"
#include "support/relayprocess.h"
#include "support/scopedenv.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "upload/jobqueue.h"
#include "upload/upfile_pic.h"
#include "upload/uploadlimits.h"
#include "upload/uploadreply.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// One emission as the window receives it.
struct Emission
{
    // Tells which of the other fields carry meaning. A Done emission has no row and keeps rows at
    // -1, and only a Result fills result.
    enum Kind { Result, Reply, Done } kind;
    int rows = -1; // result and reply: the job's rows
    bool done = false; // bools: the flag
    QVariantMap reply;
    UploadResult result;

    bool isResult() const { return kind == Result; }
    bool isReply() const { return kind == Reply; }
    bool isDone() const { return kind == Done; }
};

// One progress report, with sent and total in bytes of the request body. The total is therefore
// larger than the image file.
struct Progress
{
    int rows;
    qint64 sent;
    qint64 total;
};

// What came beside the results, signal and bools.
struct SideReports
{
    // Filled in order of arrival. Each report is appended before onProgress is called with it.
    QList<Progress> progress;
    // Called on the GUI thread for each progress report.
    std::function<void(const Progress &)> onProgress;
};

// The results of a run, each checked to sit just before the `signal` of the same job, as the
// worker emits them; empty when they do not.
QList<UploadResult> resultsBesideReplies(const QList<Emission> &emissions)
{
    QList<UploadResult> results;
    // Steps through whole triples only, so the closing bools(true) is never read as part of a job.
    // With 7 emissions i takes 0 and 3, and at 6 the test 8 < 7 ends the loop.
    for (int i = 0; i + 2 < emissions.size(); i += 3) {
        const Emission &result = emissions[i];
        const Emission &reply = emissions[i + 1];
        if (!result.isResult() || !reply.isReply() || !emissions[i + 2].isDone()
            || emissions[i + 2].done || reply.rows != result.result.serial
            || reply.reply != result.result.reply) {
            // An empty list makes the caller's size check fail, and the warning says at which
            // emission the order broke.
            qWarning("emission %d is not a result followed by its reply and bools(false)", i);
            return {};
        }
        results << result.result;
    }
    return results;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the test of the same name.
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
    void resultCarriesReasonOrLink_data();
    void resultCarriesReasonOrLink();
    void stopAbortsAndDropsTheRest();
    void progressRisesToTheEndForTheRowInFlight();

private:
    // Writes a small file whose bytes differ by name and returns its path. The file lives as long
    // as dir does.
    QString image(const QString &name);
    // Runs a worker over `queue` to its end, recording what reaches the GUI thread.
    QList<Emission> runWorker(JobQueue &queue, const RelayEndpoint &relay,
        SideReports *side = nullptr, const UploadLimits &limits = UploadLimits());

    QTemporaryDir dir;
    // The well-behaved relay shared by several tests, so its request list grows from one to the
    // next. Tests that need a fault start a relay of their own.
    RelayProcess relay;
};

QString TestWorker::image(const QString &name)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    // The name after the signature makes each file's content its own, so an upload can be matched
    // to the file it came from.
    file.write(pngSignature() + name.toUtf8());
    return file.fileName();
}

QList<Emission> TestWorker::runWorker(
    JobQueue &queue, const RelayEndpoint &endpoint, SideReports *side, const UploadLimits &limits)
{
    // Declared before worker and receiver, so it is destroyed after them. The lambdas below hold
    // it by reference.
    QList<Emission> emissions;
    upfile_pic worker(queue, endpoint);
    worker.setLimits(limits);
    // As the connection context it makes the worker thread's signals arrive through this thread's
    // event loop. The lambdas thus run one at a time here, and the lists need no lock.
    QObject receiver; // lives on this thread, as the window does
    if (side) {
        connect(
            &worker, &upfile_pic::progress, &receiver, [side](int rows, qint64 sent, qint64 total) {
                side->progress.append({rows, sent, total});
                if (side->onProgress)
                    side->onProgress(side->progress.last());
            });
    }
    connect(&worker, &upfile_pic::uploaded, &receiver, [&](const UploadResult &result) {
        // The serial is stored as rows too, so results and replies can be matched by the same
        // number.
        emissions.append({Emission::Result, result.serial, false, {}, result});
    });
    connect(&worker, &upfile_pic::signal, &receiver, [&](const QVariantMap &reply, int rows) {
        emissions.append({Emission::Reply, rows, false, reply, {}});
    });
    connect(&worker, &upfile_pic::bools, &receiver, [&](bool done) {
        emissions.append({Emission::Done, -1, done, {}, {}});
    });
    worker.start();
    // Waits by running the event loop, which is what delivers the signals during the upload. A
    // blocking wait() would hold back progress reports until the end, too late for a callback that
    // acts on the file being sent.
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
    // The rows skip 1, so a worker that reported a job's position instead of its row would fail:
    // the second job has position 1 but row 2.
    for (int row : rows)
        queue.put({image(QStringLiteral("r%1.png").arg(row)), QStringLiteral("ali"), row});

    const QList<Emission> emissions = runWorker(queue, relay.endpoint());
    // Per job its read result, its reply as the window's `signal` has it, bools(false).
    QCOMPARE(emissions.size(), 3 * rows.size() + 1);
    // Job i owns emissions 3i to 3i + 2. For rows 0, 2, 3 the last job has indexes 6 to 8, and
    // index 9 is the closing bools(true).
    for (int i = 0; i < rows.size(); ++i) {
        const Emission &result = emissions[3 * i];
        const Emission &reply = emissions[3 * i + 1];
        QVERIFY(result.isResult());
        QCOMPARE(result.result.serial, rows[i]);
        QCOMPARE(result.result.host, QStringLiteral("ali"));
        // The link is worked out again from the emitted reply, so result and reply must agree.
        QCOMPARE(result.result.link, UploadReply::linkFor(reply.reply, QStringLiteral("ali")));
        QVERIFY(result.result.succeeded());
        QCOMPARE(result.result.failure, UploadFailure::None);
        QVERIFY(reply.isReply());
        QCOMPARE(reply.rows, rows[i]);
        QVERIFY(emissions[3 * i + 2].isDone());
        QCOMPARE(emissions[3 * i + 2].done, false);
    }
    // With no jobs this is the only emission: an empty queue still ends with bools(true).
    QVERIFY(emissions.last().isDone());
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
    QCOMPARE(emissions.size(), 4);
    QVERIFY(emissions[1].isReply());
    QCOMPARE(emissions[1].rows, 5);
    // Compared with the reply the relay recorded for the request, so a field added, dropped or
    // reworded on the way would show.
    QCOMPARE(QJsonObject::fromVariantMap(emissions[1].reply),
        refusing.requests().last().value("reply").toObject());
}

void TestWorker::traceShowsQueuedPathAndCode()
{
    const QString path = image(QStringLiteral("traced.png"));
    JobQueue queue(10);
    queue.put({path, QStringLiteral("Neteasy"), 1});
    // Must exist before the run, since the expected line is written while the worker runs.
    TraceCapture trace;
    runWorker(queue, relay.endpoint());
    QVERIFY(trace.lines().contains(QStringLiteral("已经启动线程, ") + path + " Neteasy"));
    // The relay is shared with other tests, so last() picks the request this run just made. The
    // host code travels unchanged in the fifth part of the form.
    QCOMPARE(relay.requests().last().value("parts").toArray().at(4).toObject().value("value"),
        QJsonValue("Neteasy"));
}

void TestWorker::noReplyGivesEmptyMapAndGoesOn()
{
    JobQueue queue(10);
    // This file is never created, so the job fails on reading. The second job shows that the
    // worker carries on after it.
    queue.put({dir.filePath(QStringLiteral("missing.png")), QStringLiteral("ali"), 0});
    queue.put({image(QStringLiteral("after.png")), QStringLiteral("ali"), 1});
    const QList<Emission> emissions = runWorker(queue, relay.endpoint());
    QCOMPARE(emissions.size(), 7);
    const QList<UploadResult> results = resultsBesideReplies(emissions);
    QCOMPARE(results.size(), 2);
    // Why, with that job's result, and an empty map where the reply would be.
    QCOMPARE(results[0].serial, 0);
    QCOMPARE(results[0].failure, UploadFailure::FileUnreadable);
    QVERIFY(!results[0].link);
    QCOMPARE(emissions[1].reply, QVariantMap());
    QCOMPARE(results[1].serial, 1);
    QVERIFY(results[1].link);
    QCOMPARE(emissions.last().done, true);
}

void TestWorker::resultCarriesReasonOrLink_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<UploadFailure>("failure");
    QTest::addColumn<QString>("reason");
    // Whether the sound file queued after the faulty one gets its link from the same worker.
    QTest::addColumn<bool>("nextGoesThrough");
    // The name goes through "%s" because addRow takes a printf-style format.
    const auto add = [](const char *name, const char *fault, UploadFailure failure,
                         const QString &reason, bool next) {
        QTest::addRow("%s", name) << QString::fromLatin1(fault) << failure << reason << next;
    };
    // Takes the expected wording from the shared text table, for causes whose wording is not
    // spelled out here.
    const auto words = [](UploadFailure failure) { return UploadFailureText::chinese(failure); };
    // In the first five cases the fault lies in the connection, which both jobs share, so the
    // second job fails for the same cause.
    add("relay not running", "stopped", UploadFailure::RelayUnreachable, "无法连接中继", false);
    add("expired certificate", "cert expired", UploadFailure::TlsFailed, "证书校验失败", false);
    add("certificate for another host", "cert otherhost", UploadFailure::TlsFailed, "证书校验失败",
        false);
    add("untrusted authority", "cert rogue", UploadFailure::TlsFailed, "证书校验失败", false);
    add("proxy unreachable", "proxy", UploadFailure::ProxyUnreachable, "无法连接代理", false);
    add("relay never answers", "misbehave stall", UploadFailure::ReplyTooSlow,
        words(UploadFailure::ReplyTooSlow), true);
    add("html page", "misbehave html", UploadFailure::NotJsonObject, "回复不是 JSON 对象", true);
    add("half a json reply", "misbehave truncated", UploadFailure::NotJsonObject,
        "回复不是 JSON 对象", true);
    add("reply too large", "misbehave bigreply", UploadFailure::ReplyTooLarge, "回复过大", true);
    add("connection reset", "misbehave reset", UploadFailure::ConnectionLost, "连接中断", true);
    add("reply trickles in", "misbehave trickle", UploadFailure::ReplyTooSlow,
        words(UploadFailure::ReplyTooSlow), true);
    // Refused has no single wording: its four rows each expect a different reason.
    add("redirect not followed", "misbehave redirect302", UploadFailure::Refused, "moved", true);
    add("success without a link for the host", "misbehave otherhost", UploadFailure::NoLink,
        "中继没有给出链接", true);
    add("relay refuses", "misbehave refuse", UploadFailure::Refused, "refused", true);
    add("500 with a refusal", "misbehave error500", UploadFailure::Refused, "internal server error",
        true);
    add("relay finds no image", "not an image", UploadFailure::Refused, "not an image", true);
    // This fault is not tied to the faulty file, so the second job gets an unusable link as well.
    add("link that is not http", "ftp link", UploadFailure::BadLink, "中继给出的链接无效", false);
    add("file deleted before its turn", "deleted", UploadFailure::FileUnreadable, "文件无法读取",
        true);
    add("file shrinks while sent", "shrinks", UploadFailure::FileChanged, "文件在上传中被改动",
        true);
    add("relay reads too slowly", "slow reader", UploadFailure::SendTooSlow,
        words(UploadFailure::SendTooSlow), true);
}

void TestWorker::resultCarriesReasonOrLink()
{
    QFETCH(QString, fault);
    QFETCH(UploadFailure, failure);
    QFETCH(QString, reason);
    QFETCH(bool, nextGoesThrough);
    auto [options, limits, bytes] = FaultSetup(fault);
    // Limits the misbehaviour to uploads that match "fault", as fault.png does. good.png does not,
    // and so can succeed on the same relay.
    if (!options.misbehave.isEmpty())
        options.misbehaveMatch = QStringLiteral("fault");
    const QString faulty = dir.filePath(QStringLiteral("fault.png"));
    QFile file(faulty);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Without the signature the file holds only filler, which the relay turns down as not an
    // image.
    if (fault != QLatin1String("not an image"))
        file.write(pngSignature());
    // Fills up to exactly the size asked for, whether or not a signature was written: file.size()
    // is what is there so far.
    file.write(QByteArray(int(bytes - file.size()), 'w'));
    file.close();
    const QString sound = image(QStringLiteral("good.png"));

    RelayProcess server(options);
    QVERIFY(server.start());
    std::unique_ptr<ScopedProxy> proxy;
    // The relay is stopped only after a successful start, so its endpoint is a real one where
    // nothing answers any more.
    if (fault == QLatin1String("stopped")) {
        server.stop();
    } else if (fault == QLatin1String("deleted")) {
        // Removed before the worker starts, while the queue holds the path.
        QVERIFY(QFile::remove(faulty));
    } else if (fault == QLatin1String("proxy")) {
        // Points at a loopback port nobody listens on. The owner is declared outside the branch so
        // that the proxy setting lasts through the run.
        proxy = std::make_unique<ScopedProxy>(
            "http://127.0.0.1:" + QByteArray::number(unusedLoopbackPort()));
    }

    JobQueue queue(10);
    queue.put({faulty, QStringLiteral("ali"), 3});
    queue.put({sound, QStringLiteral("ali"), 4});
    SideReports side;
    bool shrunk = false;
    if (fault == QLatin1String("shrinks")) {
        side.onProgress = [&](const Progress &p) {
            // Waits until part of row 3 has been sent, so the file changes in mid-upload and not
            // before it is opened. shrunk stays false if the resize fails, so the next report
            // tries again.
            if (p.rows == 3 && p.sent > 0 && !shrunk)
                shrunk = QFile::resize(faulty, 1024);
        };
    }
    const QList<UploadResult> results
        = resultsBesideReplies(runWorker(queue, server.endpoint(), &side, limits));
    // Also fails when the emissions were out of order, since the list is then empty.
    QCOMPARE(results.size(), 2);

    // The faulty job: its cause and words in the one result, and no link.
    QCOMPARE(results[0].serial, 3);
    QCOMPARE(results[0].failure, failure);
    QCOMPARE(results[0].chineseReason(), reason);
    QVERIFY(!results[0].englishReason().isEmpty());
    QVERIFY(!results[0].link);
    QVERIFY(!results[0].succeeded());

    // The next job's result stands on its own: a link and no cause, or the same cause again.
    QCOMPARE(results[1].serial, 4);
    if (nextGoesThrough) {
        QVERIFY(results[1].link);
        // Checks that the link leads to the sound file's own content, not just that there is a
        // link.
        QVERIFY(server.serves(*results[1].link, sound));
        QCOMPARE(results[1].failure, UploadFailure::None);
        QVERIFY(results[1].chineseReason().isEmpty());
    } else {
        QVERIFY(!results[1].link);
        QCOMPARE(results[1].failure, failure);
    }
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
    // Waits for the first request to reach the relay, so that stop() meets an upload in flight and
    // not a worker still starting.
    QTRY_COMPARE(stalling.requests().size(), 1);
    // Set up before stop(), or the line about the abort could be missed.
    TraceCapture trace;
    worker.stop();
    QVERIFY(worker.wait(25000)); // a guard, below the 30 s inactivity limit
    // The stop aborted the request; it did not wait for the limit.
    QVERIFY(trace.lines().contains(QStringLiteral("上传已中止")));
    // wait() does not run the event loop, so a reply emitted while stopping would still be queued
    // here. Delivering it first makes the zero below mean something.
    QCoreApplication::processEvents();
    QCOMPARE(replies, 0);
    // The two jobs still waiting are dropped, not sent: the queue is empty, yet the relay has seen
    // one request.
    QVERIFY(queue.isEmpty());
    QCOMPARE(stalling.requests().size(), 1);
}

void TestWorker::progressRisesToTheEndForTheRowInFlight()
{
    // Read slowly, so the body takes a few seconds and progress has something to show; larger
    // than what loopback's socket buffers take in at once.
    RelayProcess::Options options;
    // At this rate the 16 MiB body below takes about four seconds.
    options.readRate = 4 * 1024 * 1024;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray body = pngSignature() + QByteArray(16 * 1024 * 1024, 'b');
    const QString path = dir.filePath(QStringLiteral("big.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();

    JobQueue queue(10);
    queue.put({path, QStringLiteral("ali"), 7});
    queue.put({image(QStringLiteral("small.png")), QStringLiteral("ali"), 8});
    SideReports side;
    const QList<Emission> emissions = runWorker(queue, slow.endpoint(), &side);
    QCOMPARE(emissions.size(), 7);
    QVERIFY(emissions[0].result.link);

    QList<Progress> big;
    for (const Progress &p : side.progress) {
        // Reports for the small file may be mixed into the list, but each must carry row 8.
        if (p.rows == 7)
            big.append(p);
        else
            QCOMPARE(p.rows, 8);
    }
    QVERIFY2(big.size() >= 3, "a slow body reports progress along the way");
    // Starts below zero so that a first report of 0 % counts as a rise.
    int lastPercent = -1;
    for (const Progress &p : big) {
        // The request body wraps the file in form parts, so its total exceeds the file's size.
        QVERIFY(p.total > body.size());
        QVERIFY(p.sent <= p.total);
        // Whole percent, rounded down. Two reports within the same percent, such as 50.2 and 50.9,
        // would both give 50 and fail the next check.
        const int percent = int(p.sent * 100 / p.total);
        QVERIFY2(percent > lastPercent, "each report is a new, higher percentage");
        lastPercent = percent;
    }
    // The last report must reach the full total, not stop at a rounded 99 %.
    QCOMPARE(big.last().sent, big.last().total);
}

QUORBEL_TEST_MAIN(TestWorker)
#include "tst_worker.moc"
