// The loopback relay as a process: its command line, what it cleans up at start, and how it
// stops on SIGTERM while uploads are in flight.
#include "support/plainupload.h"
#include "support/relayprocess.h"
#include "support/testimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

namespace {

// The relay stops within a second; the margin is for a loaded machine. Waiting for a kept-alive
// connection to time out would take 10 s, for a stalled handshake a minute.
constexpr int kExitMs = 3000;
// A client of an upload in flight sees its connection end at once; without the stop it would
// wait for its own limit (20 s here).
constexpr int kClientEndsMs = 3000;
constexpr long kClientTimeoutMs = 20000;
constexpr int kRunMs = 10000;
constexpr qint64 kSlowRate = 64 * 1024;

struct Transfer
{
    qint64 sent = 0;
};

int onProgress(void *data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    static_cast<Transfer *>(data)->sent = sent;
    return 0;
}

// One upload with libcurl, driven step by step so that the test can act while it runs.
class Upload
{
public:
    Upload(int port, const QByteArray &content)
        : easy_(curl_easy_init()), multi_(curl_multi_init()), content_(content)
    {
        form_ = PlainUpload::form(easy_, "slow.png", content_);
        PlainUpload::aim(easy_, port);
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, kClientTimeoutMs);
        curl_easy_setopt(easy_, CURLOPT_MIMEPOST, form_);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, PlainUpload::discard);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &transfer_);
        curl_multi_add_handle(multi_, easy_);
    }
    ~Upload()
    {
        curl_multi_remove_handle(multi_, easy_);
        curl_mime_free(form_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
    }

    // Runs the transfer until `done` holds or it ends, at most `timeoutMs`; true if it ended.
    template<typename Done> bool runUntil(Done done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!ended_ && !done() && timer.elapsed() < timeoutMs) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    ended_ = true;
                    result_ = message->data.result;
                }
            }
            if (!ended_)
                curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
        }
        return ended_;
    }
    qint64 sent() const { return transfer_.sent; }
    CURLcode result() const { return result_; }

private:
    CURL *easy_;
    CURLM *multi_;
    curl_mime *form_ = nullptr;
    QByteArray content_;
    Transfer transfer_;
    bool ended_ = false;
    CURLcode result_ = CURLE_OK;
};

struct Run
{
    int status = -1;
    QByteArray out, err;
};

Run runRelay(const QStringList &args)
{
    QProcess p;
    p.start(RelayProcess::relayBinary(), args);
    Run run;
    if (!p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

} // namespace

class TestRelayLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void help();
    void usageErrors_data();
    void usageErrors();
    void leftoverPartialFilesRemovedAtStart();
    void stopEndsUploadsInFlight_data();
    void stopEndsUploadsInFlight();
    void stopEndsIdleConnections();
};

void TestRelayLifecycle::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestRelayLifecycle::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestRelayLifecycle::help()
{
    const Run run = runRelay({QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.err.isEmpty());
    for (const char *option : {"--port", "--cert", "--key", "--data-dir", "--bind", "--link-base",
             "--max-body", "--misbehave ", "--misbehave-match", "--delay-ms", "--read-rate"})
        QVERIFY2(run.out.contains(option), option);
    for (const char *mode : {"refuse", "error500", "html", "truncated", "stall", "reset",
             "bigreply", "trickle", "redirect302", "redirect303", "redirect307"})
        QVERIFY2(run.out.contains(mode), mode);
}

void TestRelayLifecycle::usageErrors_data()
{
    const QString certs = RelayProcess::certsDir();
    const QStringList good {"--port", "0", "--cert", certs + "/localhost.pem", "--key",
        certs + "/localhost.key", "--data-dir", QDir::tempPath() + "/quorbel-relay-unused"};
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says");
    QTest::addRow("unknown option")
        << QStringList(good) + QStringList {"--frobnicate"} << QByteArray("frobnicate");
    QTest::addRow("no port") << QStringList(good.mid(2)) << QByteArray("required");
    QTest::addRow("bad port") << QStringList {"--port", "70000"} + good.mid(2)
                              << QByteArray("--port");
    QTest::addRow("unknown mode") << QStringList(good) + QStringList {"--misbehave", "dance"}
                                  << QByteArray("dance");
    QTest::addRow("negative read rate")
        << QStringList(good) + QStringList {"--read-rate", "-1"} << QByteArray("--read-rate");
    QTest::addRow("stray argument")
        << QStringList(good) + QStringList {"extra"} << QByteArray("extra");
}

// Found before anything is bound or written: status 2, the reason on standard error.
void TestRelayLifecycle::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    const Run run = runRelay(args);
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(says), run.err.constData());
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/quorbel-relay-unused"));
}

void TestRelayLifecycle::leftoverPartialFilesRemovedAtStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray stored = pngSignature() + "kept";
    const QString storedName
        = QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex() + ".png";
    const QStringList leftovers {".upload-Ab12Cd.part", ".upload-zz99ZZ.part"};
    for (const QString &name : leftovers + QStringList {storedName, "requests.jsonl"}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name == storedName ? stored : QByteArray("left by a killed run\n"));
    }
    RelayProcess::Options options;
    options.dataDir = dir.path();
    RelayProcess relay(options);
    QVERIFY(relay.start());
    for (const QString &name : leftovers)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    QCOMPARE(relay.fetch("https://localhost/i/" + storedName), stored);
    QVERIFY(QFileInfo::exists(dir.filePath("requests.jsonl")));
}

void TestRelayLifecycle::stopEndsUploadsInFlight_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addColumn<qint64>("readRate");
    QTest::addRow("body read slowly") << QString() << kSlowRate;
    QTest::addRow("answer held back") << QStringLiteral("stall") << qint64(0);
}

// SIGTERM with an upload in flight: its client sees the connection end at once, the relay exits
// (status 0), and no partial file is left.
void TestRelayLifecycle::stopEndsUploadsInFlight()
{
    QFETCH(QString, misbehave);
    QFETCH(qint64, readRate);
    RelayProcess::Options options;
    options.misbehave = misbehave;
    options.readRate = readRate;
    RelayProcess relay(options);
    QVERIFY(relay.start());

    Upload upload(relay.port(), pngSignature() + QByteArray(1024 * 1024, 's'));
    // Part of the body is in (slow reading), or all of it and the upload is logged (stall).
    QVERIFY(!upload.runUntil(
        [&] {
            return readRate > 0 ? upload.sent() > 3 * readRate / 2 : !relay.requests().isEmpty();
        },
        kRunMs));

    relay.signalStop();
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(upload.runUntil([] { return false; }, kClientEndsMs),
        "the upload's connection ends at once");
    QVERIFY(upload.result() != CURLE_OK);
    QVERIFY(upload.result() != CURLE_OPERATION_TIMEDOUT);
    QVERIFY2(relay.waitForExit(kExitMs - int(timer.elapsed())),
        "the relay says \"stopped\" and exits with status 0 within kExitMs");
    QVERIFY(QDir(relay.dataDir()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

// SIGTERM while clients hold connections that send nothing: one kept alive after its upload,
// one that never starts its TLS handshake. The relay ends both and stops by itself at once.
void TestRelayLifecycle::stopEndsIdleConnections()
{
    RelayProcess relay;
    QVERIFY(relay.start());
    Upload kept(relay.port(), pngSignature() + QByteArray("kept alive"));
    QVERIFY2(kept.runUntil([] { return false; }, kRunMs), "the upload ends within kRunMs");
    QCOMPARE(kept.result(), CURLE_OK);

    CURL *silent = curl_easy_init();
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(relay.port()) + "/";
    curl_easy_setopt(silent, CURLOPT_URL, plain.constData());
    curl_easy_setopt(silent, CURLOPT_PROXY, "");
    curl_easy_setopt(silent, CURLOPT_CONNECT_ONLY, 1L);
    QCOMPARE(curl_easy_perform(silent), CURLE_OK);

    relay.signalStop();
    const bool stopped = relay.waitForExit(kExitMs);
    curl_easy_cleanup(silent);
    QVERIFY2(stopped, "the relay says \"stopped\" and exits with status 0 within kExitMs");
    QCOMPARE(relay.requests().size(), 1);
}

QTEST_GUILESS_MAIN(TestRelayLifecycle)
#include "tst_relaylifecycle.moc"
