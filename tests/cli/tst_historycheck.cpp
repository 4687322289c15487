// quorbel-history check run as a process against the loopback relay, on what a host in the wild
// does beyond answering: it never answers, chains redirects, shares its name with many links,
// sits behind a proxy, or shows a certificate the build does not trust. None of it may mark a
// link dead unless an answer says the picture is gone.
#include "history/historystore.h"
#include "support/cliprocess.h"
#include "support/loopbackport.h"
#include "support/proxyprocess.h"
#include "support/relayprocess.h"
#include "support/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

// Short enough that a host that never answers costs a test a second or two, not the 10 s.
constexpr int kTestLimitMs = 1500;
constexpr int kProductLimitMs = 10000; // half of it is far beyond the test's

QJsonObject jsonOf(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

RelayProcess::Options manyHosts()
{
    RelayProcess::Options o;
    o.certBase = QStringLiteral("manyhosts");
    return o;
}

// What one run of check said about a link, and what it stored.
struct Verdict
{
    QString state;
    QString reason;
};

} // namespace

class TestHistoryCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostThatNeverAnswers_data();
    void hostThatNeverAnswers();
    void hungLinksHoldOnlyTheirOwnPlaces();
    void interruptedWhileHostsHang_data();
    void interruptedWhileHostsHang();
    void atMostEightAtOnceTwoPerHost();
    void answersThatSayNothingOfThePicture_data();
    void answersThatSayNothingOfThePicture();
    void redirects_data();
    void redirects();
    void proxies_data();
    void proxies();
    void untrustedCertificates_data();
    void untrustedCertificates();

private:
    QProcessEnvironment env() const;
    // Records `links` as uploads of the test's picture.
    bool record(const QStringList &links);
    // record(), then check --json over them all.
    QHash<QString, Verdict> check(const QStringList &links,
        const QProcessEnvironment &extra = QProcessEnvironment(), int *exitCode = nullptr);
    // The state each link has in the history now, as list tells it.
    QHash<QString, QString> stored();
    QString link(const QString &path, const QString &host = QStringLiteral("localhost")) const;

    RelayProcess relay {manyHosts()};
    QTemporaryDir files;
    std::unique_ptr<QTemporaryDir> home;
    QString picture;
    QString storedName; // <sha256>.png in the relay's data directory
    qint64 pictureSize = 0;
};

void TestHistoryCheck::initTestCase()
{
    QVERIFY(files.isValid());
    QVERIFY(relay.start());
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(700, 'c');
    pictureSize = bytes.size();
    picture = files.filePath(QStringLiteral("cat 1.png"));
    storedName
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
        + QStringLiteral(".png");
    for (const QString &path : {picture, QDir(relay.dataDir()).filePath(storedName)}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
}

void TestHistoryCheck::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
}

void TestHistoryCheck::cleanup()
{
    home.reset();
}

QProcessEnvironment TestHistoryCheck::env() const
{
    QProcessEnvironment e = CliProcess::environment(relay.port());
    e.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
    e.insert(QStringLiteral("QUORBEL_TEST_CHECK_LIMIT_MS"), QString::number(kTestLimitMs));
    return e;
}

QString TestHistoryCheck::link(const QString &path, const QString &host) const
{
    return QStringLiteral("https://%1:%2/%3")
        .arg(host)
        .arg(relay.port())
        .arg(QString(path).replace(QStringLiteral("NAME"), storedName));
}

bool TestHistoryCheck::record(const QStringList &links)
{
    HistoryStore store(home->filePath(QStringLiteral("data/quorbel/history.sqlite")));
    if (!store.open())
        return false;
    for (const QString &l : links) {
        HistoryEntry e;
        e.time = QDateTime::currentDateTimeUtc();
        e.path = picture;
        e.name = QFileInfo(picture).fileName();
        e.size = pictureSize;
        e.host = QStringLiteral("ali");
        e.link = l;
        e.program = QStringLiteral("quorbel-upload");
        if (!store.record(e))
            return false;
    }
    return true;
}

QHash<QString, Verdict> TestHistoryCheck::check(
    const QStringList &links, const QProcessEnvironment &extra, int *exitCode)
{
    QHash<QString, Verdict> verdicts;
    if (!record(links))
        return verdicts;
    QProcessEnvironment e = env();
    for (const QString &name : extra.keys())
        e.insert(name, extra.value(name));
    CliProcess cli(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    cli.setEnvironment(e);
    if (!cli.run({"check", "--json"}))
        qWarning("quorbel-history check did not end in time");
    if (!cli.err().isEmpty())
        qWarning("quorbel-history check wrote: %s", cli.err().constData());
    if (exitCode)
        *exitCode = cli.exitCode();
    for (const QString &line : cli.outLines()) {
        const QJsonObject o = jsonOf(line);
        verdicts.insert(o["link"].toString(), {o["state"].toString(), o["reason"].toString()});
    }
    return verdicts;
}

QHash<QString, QString> TestHistoryCheck::stored()
{
    QHash<QString, QString> states;
    CliProcess cli(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    cli.setEnvironment(env());
    if (!cli.run({"list", "--format", "json"}))
        qWarning("quorbel-history list did not end in time");
    for (const QString &line : cli.outLines())
        states.insert(jsonOf(line)["link"].toString(), jsonOf(line)["state"].toString());
    return states;
}

void TestHistoryCheck::hostThatNeverAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("silentProxy");
    QTest::addRow("accepts and never answers") << "dying/hang/NAME" << false;
    QTest::addRow("never answers after redirects") << "dying/hops/3/dying/hang/NAME" << false;
    QTest::addRow("proxy accepts and never answers") << "i/NAME" << true;
}

// A hung host is not a dead link: the check gives up on it at its bound and calls it unreachable.
void TestHistoryCheck::hostThatNeverAnswers()
{
    QFETCH(QString, path);
    QFETCH(bool, silentProxy);
    QTcpServer silent; // the kernel accepts for it; nothing is ever written back
    QProcessEnvironment extra;
    if (silentProxy) {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        extra.insert(QStringLiteral("https_proxy"),
            QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    }
    const QString hung = link(path);
    int exitCode = -1;
    QElapsedTimer took;
    took.start();
    const QHash<QString, Verdict> v = check({hung}, extra, &exitCode);
    const qint64 elapsed = took.elapsed();
    QCOMPARE(exitCode, 0);
    QCOMPARE(v.value(hung).state, QStringLiteral("unreachable"));
    // It ended by the per-link bound, and by the test's shorter one, not the product's. curl
    // words a timeout in a proxy's CONNECT apart ("Proxy CONNECT aborted due to timeout"), so the
    // time the whole check took tells the bound, not the words.
    const QString reason = v.value(hung).reason;
    QVERIFY2(reason.contains(QRegularExpression(
                 QStringLiteral("time(d )?out"), QRegularExpression::CaseInsensitiveOption)),
        qPrintable(reason));
    QVERIFY2(elapsed < kProductLimitMs / 2,
        qPrintable(QStringLiteral("the check took %1 ms: %2").arg(elapsed).arg(reason)));
    QCOMPARE(stored().value(hung), QStringLiteral("unreachable"));
}

// Three hung links on one host (two places a host) still leave the fourth its turn.
void TestHistoryCheck::hungLinksHoldOnlyTheirOwnPlaces()
{
    const QStringList hung {
        link("dying/hang/NAME?1"), link("dying/hang/NAME?2"), link("dying/hang/NAME?3")};
    const QString alive = link(QStringLiteral("i/NAME"));
    int exitCode = -1;
    const QHash<QString, Verdict> v = check(hung + QStringList(alive), {}, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(v.size(), 4);
    for (const QString &l : hung)
        QVERIFY2(v.value(l).state == QLatin1String("unreachable")
                && v.value(l).reason.contains(QLatin1String("timed out")),
            qPrintable(l + ": " + v.value(l).state + ", " + v.value(l).reason));
    QCOMPARE(v.value(alive).state, QStringLiteral("alive"));
}

void TestHistoryCheck::interruptedWhileHostsHang_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    QTest::addRow("SIGINT") << int(SIGINT) << 130;
    QTest::addRow("SIGTERM") << int(SIGTERM) << 143;
}

// Ctrl+C while two hosts hang ends the check at once; what was found stays, and the links not
// yet known keep their old state rather than being called unreachable.
void TestHistoryCheck::interruptedWhileHostsHang()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    const QString alive = link(QStringLiteral("i/NAME"));
    const QStringList hung {link(QStringLiteral("dying/hang/NAME"), QStringLiteral("a.localhost")),
        link(QStringLiteral("dying/hang/NAME"), QStringLiteral("b.localhost"))};
    QVERIFY(record(hung + QStringList(alive)));
    QProcessEnvironment e = env();
    e.insert(QStringLiteral("QUORBEL_TEST_CHECK_LIMIT_MS"), QStringLiteral("60000"));
    CliProcess cli(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    cli.setEnvironment(e);
    QVERIFY(cli.start({"check", "--json"}));
    QVERIFY2(cli.waitForStdoutLines(1, 20000), "the live link was not reported within 20 s");
    cli.sendSignal(signal);
    QVERIFY2(cli.waitForFinished(10000),
        "check did not end within 10 s of the signal while two hosts hang for 60 s");
    QCOMPARE(cli.exitCode(), status);
    QCOMPARE(cli.outLines().size(), 1);
    QCOMPARE(jsonOf(cli.outLines().first())["link"].toString(), alive);
    const QHash<QString, QString> states = stored();
    QCOMPARE(states.value(alive), QStringLiteral("alive"));
    for (const QString &l : hung)
        QCOMPARE(states.value(l), QStringLiteral("unchecked"));
}

// Five host names that all reach the relay, four links each, each answer held a second: the
// relay's log tells how many requests were in flight, on each Host and in all, as each came.
void TestHistoryCheck::atMostEightAtOnceTwoPerHost()
{
    const QStringList hosts {
        "a.localhost", "b.localhost", "c.localhost", "d.localhost", "e.localhost"};
    QStringList links;
    for (const QString &host : hosts) {
        for (int i = 1; i <= 4; ++i)
            links << link(QStringLiteral("dying/slow/NAME?%1").arg(i), host);
    }
    const int logged = relay.requests().size();
    int exitCode = -1;
    // The product's bound: each answer is held long, and this is about places, not bounds.
    QProcessEnvironment productLimit;
    productLimit.insert(
        QStringLiteral("QUORBEL_TEST_CHECK_LIMIT_MS"), QString::number(kProductLimitMs));
    const QHash<QString, Verdict> v = check(links, productLimit, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(v.size(), links.size());
    for (const QString &l : links)
        QVERIFY2(
            v.value(l).state == QLatin1String("alive"), qPrintable(l + ": " + v.value(l).reason));
    int peakAll = 0;
    QHash<QString, int> peakHost;
    const QList<QJsonObject> log = relay.requests().mid(logged);
    for (const QJsonObject &o : log) {
        peakAll = qMax(peakAll, o["inFlightAll"].toInt());
        const QString host = o["host"].toString().section(QLatin1Char(':'), 0, 0);
        peakHost[host] = qMax(peakHost.value(host), o["inFlightHost"].toInt());
    }
    QCOMPARE(log.size(), links.size()); // one HEAD a link, each answered
    QCOMPARE(peakAll, 8);
    QCOMPARE(peakHost.keys().size(), hosts.size());
    for (const QString &host : hosts)
        QVERIFY2(peakHost.value(host) == 2,
            qPrintable(QStringLiteral("%1: %2 at once").arg(host).arg(peakHost.value(host))));
}

void TestHistoryCheck::answersThatSayNothingOfThePicture_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("state");
    QTest::addRow("404") << 404 << "dead";
    QTest::addRow("410") << 410 << "dead";
    // Refused, limited or failing: the picture may well be there for a reader.
    QTest::addRow("403, hot-linking refused") << 403 << "unreachable";
    QTest::addRow("429, too many requests") << 429 << "unreachable";
    QTest::addRow("500") << 500 << "unreachable";
    QTest::addRow("503") << 503 << "unreachable";
}

// An answer is dead only when it says the picture is gone.
void TestHistoryCheck::answersThatSayNothingOfThePicture()
{
    QFETCH(int, status);
    QFETCH(QString, state);
    const QString l = link(QStringLiteral("dying/status/%1/NAME").arg(status));
    int exitCode = -1;
    const QHash<QString, Verdict> v = check({l}, {}, &exitCode);
    QVERIFY2(v.value(l).state == state, qPrintable(v.value(l).state + ", " + v.value(l).reason));
    QCOMPARE(v.value(l).reason, QStringLiteral("HTTP %1").arg(status));
    QCOMPARE(exitCode, state == QLatin1String("dead") ? 1 : 0);
    QCOMPARE(stored().value(l), state);
}

void TestHistoryCheck::redirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::addRow("5 to the picture") << "dying/hops/5/i/NAME"
                                      << "alive"
                                      << "HTTP 200";
    // A sixth is not followed: nothing was said about the picture, so it is not called dead.
    QTest::addRow("6 to the picture") << "dying/hops/6/i/NAME"
                                      << "unreachable"
                                      << "more than 5 redirects";
    QTest::addRow("5 to a 410") << "dying/hops/5/dying/gone/NAME"
                                << "dead"
                                << "HTTP 410";
    QTest::addRow("5 to a placeholder page") << "dying/hops/4/dying/page/NAME"
                                             << "dead"
                                             << "not an image: text/html";
    QTest::addRow("6 to a placeholder page") << "dying/hops/5/dying/page/NAME"
                                             << "unreachable"
                                             << "more than 5 redirects";
    QTest::addRow("5, then HEAD refused") << "dying/hops/5/dying/nohead/NAME"
                                          << "alive"
                                          << "HTTP 206";
    QTest::addRow("to another size") << "dying/hops/2/dying/resized/NAME"
                                     << "dead"
                                     << "were sent";
}

void TestHistoryCheck::redirects()
{
    QFETCH(QString, path);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    const QString l = link(path);
    int exitCode = -1;
    const QHash<QString, Verdict> v = check({l}, {}, &exitCode);
    QVERIFY2(v.value(l).state == state, qPrintable(v.value(l).state + ", " + v.value(l).reason));
    QVERIFY2(v.value(l).reason.contains(reason), qPrintable(v.value(l).reason));
    QCOMPARE(exitCode, state == QLatin1String("dead") ? 1 : 0);
    QCOMPARE(stored().value(l), state);
}

void TestHistoryCheck::proxies_data()
{
    // "{proxy}": a proxy that lets CONNECT through to the relay; "{refusing}": one that lets it
    // through to another port only; "{closed}": a port nothing listens on.
    QTest::addColumn<QStringList>("variables"); // name, value, name, value ...
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("viaProxy");
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        QTest::addRow("%s", name) << QStringList({name, "{proxy}"}) << "alive" << true;
    QTest::addRow("no_proxy names the host")
        << QStringList({"https_proxy", "{closed}", "no_proxy", "example.org,localhost"}) << "alive"
        << false;
    QTest::addRow("NO_PROXY everything")
        << QStringList({"HTTPS_PROXY", "{closed}", "NO_PROXY", "*"}) << "alive" << false;
    QTest::addRow("http_proxy alone is not for https")
        << QStringList({"http_proxy", "{closed}"}) << "alive" << false;
    QTest::addRow("proxy not there")
        << QStringList({"https_proxy", "{closed}"}) << "unreachable" << false;
    QTest::addRow("proxy refuses the tunnel")
        << QStringList({"https_proxy", "{refusing}"}) << "unreachable" << false;
}

void TestHistoryCheck::proxies()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, state);
    QFETCH(bool, viaProxy);
    ProxyProcess proxy;
    QVERIFY(proxy.start(relay.port()));
    ProxyProcess refusing;
    QVERIFY(refusing.start(unusedLoopbackPort()));
    QProcessEnvironment extra;
    for (int i = 0; i + 1 < variables.size(); i += 2) {
        QString value = variables[i + 1];
        value.replace(QStringLiteral("{proxy}"), proxy.url());
        value.replace(QStringLiteral("{refusing}"), refusing.url());
        value.replace(QStringLiteral("{closed}"),
            QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
        extra.insert(variables[i], value);
    }
    const QString l = link(QStringLiteral("i/NAME"));
    int exitCode = -1;
    const QHash<QString, Verdict> v = check({l}, extra, &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(v.value(l).state == state, qPrintable(v.value(l).state + ", " + v.value(l).reason));
    const QStringList through
        = viaProxy ? QStringList(QStringLiteral("localhost:%1").arg(relay.port())) : QStringList();
    QCOMPARE(proxy.connects(), through);
    QCOMPARE(stored().value(l), state);
}

void TestHistoryCheck::untrustedCertificates_data()
{
    QTest::addColumn<QString>("certBase");
    QTest::addColumn<bool>("intercepted");
    QTest::addColumn<QString>("state");
    QTest::addRow("trusted") << "localhost" << false << "alive";
    QTest::addRow("expired") << "expired" << false << "unreachable";
    QTest::addRow("for another name") << "otherhost" << false << "unreachable";
    QTest::addRow("from a CA nobody trusts") << "rogue" << false << "unreachable";
    QTest::addRow("a proxy that intercepts TLS") << "rogue" << true << "unreachable";
}

// The same stored picture served under a certificate the build does not trust: if TLS were not
// verified, the link would be alive.
void TestHistoryCheck::untrustedCertificates()
{
    QFETCH(QString, certBase);
    QFETCH(bool, intercepted);
    QFETCH(QString, state);
    RelayProcess::Options o;
    o.certBase = intercepted ? QStringLiteral("localhost") : certBase;
    o.dataDir = relay.dataDir();
    RelayProcess host(o);
    QVERIFY(host.start());
    InterceptProxyProcess intercepting;
    QProcessEnvironment extra;
    if (intercepted) {
        QVERIFY(intercepting.start(certBase));
        extra.insert(QStringLiteral("https_proxy"), intercepting.url());
    }
    const QString l = QStringLiteral("https://localhost:%1/i/%2").arg(host.port()).arg(storedName);
    int exitCode = -1;
    const QHash<QString, Verdict> v = check({l}, extra, &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(v.value(l).state == state, qPrintable(v.value(l).state + ", " + v.value(l).reason));
    // The stand-in's log may lag the check: wait for it to tell the handshake failed.
    if (intercepted)
        QTRY_VERIFY2_WITH_TIMEOUT(
            intercepting.events().contains(QStringLiteral("handshake failed")),
            qPrintable("no failed handshake: " + intercepting.events().join(QLatin1Char(' '))),
            10000);
    QCOMPARE(stored().value(l), state);
}

QUORBEL_TEST_MAIN(TestHistoryCheck)
#include "tst_historycheck.moc"
