// Uploads through the proxy the environment names, as curl takes it: Debian's tinyproxy on
// loopback, a stand-in proxy that intercepts TLS, and a proxy that is not there. Both ways in:
// quorbel-upload as a process, and the upload client that the window's worker runs (whose trace
// lines are what the window writes to standard output).
#include "support/cliprocess.h"
#include "support/proxyprocess.h"
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/tracecapture.h"
#include "upload/uploadclient.h"
#include "upload/uploadreply.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray pngBytes(int size, char fill)
{
    QByteArray bytes = pngSignature();
    bytes.append(QByteArray(qMax(0, size - bytes.size()), fill));
    return bytes;
}

} // namespace

class TestProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void uploadGoesThroughTheProxy_data();
    void uploadGoesThroughTheProxy();
    void noProxyGoesDirect_data();
    void noProxyGoesDirect();
    void interceptingProxyIsRefused_data();
    void interceptingProxyIsRefused();
    void unreachableProxyHasItsReason();
    void clientOfTheWindowUsesTheProxy();
    void httpProxyAloneIsNotUsed_data();
    void httpProxyAloneIsNotUsed();
    void credentialsAreNeverShown_data();
    void credentialsAreNeverShown();
    void proxyAskingForCredentials_data();
    void proxyAskingForCredentials();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString relayAuthority() const { return QStringLiteral("localhost:%1").arg(relay.port()); }

    QTemporaryDir dir;
    RelayProcess relay;
    ProxyProcess proxy;
};

QString TestProxy::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void TestProxy::initTestCase()
{
    // This process's own proxy settings must not leak into what is measured.
    for (const QString &name : CliProcess::proxyVariables())
        qunsetenv(name.toLatin1().constData());
    UploadClient::globalInit();
    QVERIFY(dir.isValid());
    QVERIFY(relay.start());
    QVERIFY(proxy.start(relay.port()));
}

void TestProxy::cleanup()
{
    for (const QString &name : CliProcess::proxyVariables())
        qunsetenv(name.toLatin1().constData());
}

void TestProxy::uploadGoesThroughTheProxy_data()
{
    QTest::addColumn<QString>("variable");
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        QTest::addRow("%s", name) << QString::fromLatin1(name);
}

void TestProxy::uploadGoesThroughTheProxy()
{
    QFETCH(QString, variable);
    const QString path = writeFile(QStringLiteral("via proxy.png"), pngBytes(5000, 'v'));
    const QStringList before = proxy.connects();
    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(variable, proxy.url());
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    QCOMPARE(QString::fromUtf8(cli.err()), QString());
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.outLines().size(), 1);
    QVERIFY(relay.serves(cli.outLines().first(), path));
    QCOMPARE(proxy.connects(), before + QStringList(relayAuthority()));
}

void TestProxy::noProxyGoesDirect_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addRow("no_proxy") << "no_proxy"
                              << "localhost";
    QTest::addRow("NO_PROXY") << "NO_PROXY"
                              << "localhost";
    QTest::addRow("in a list") << "no_proxy"
                               << "example.org,localhost,127.0.0.1";
    QTest::addRow("everything") << "no_proxy"
                                << "*";
}

void TestProxy::noProxyGoesDirect()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    const QString path = writeFile(QStringLiteral("direct.png"), pngBytes(3000, 'd'));
    const QStringList before = proxy.connects();
    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(QStringLiteral("https_proxy"), proxy.url());
    env.insert(variable, value);
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(relay.serves(cli.outLines().value(0), path));
    QCOMPARE(proxy.connects(), before);
}

void TestProxy::interceptingProxyIsRefused_data()
{
    QTest::addColumn<QString>("certBase");
    QTest::addColumn<bool>("trusted");
    QTest::addRow("its own authority") << "rogue" << false;
    QTest::addRow("trusted authority, another host's name") << "otherhost" << false;
    // The stand-in with the relay's own certificate: the client would talk to it, so a refusal
    // above is the certificate's doing, not the stand-in's.
    QTest::addRow("control: the relay's certificate") << "localhost" << true;
}

void TestProxy::interceptingProxyIsRefused()
{
    QFETCH(QString, certBase);
    QFETCH(bool, trusted);
    InterceptProxyProcess intercepting;
    QVERIFY(intercepting.start(certBase));
    const QString path = writeFile(QStringLiteral("secret.png"), pngBytes(2000, 's'));
    const int relayRequests = relay.requests().size();
    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(QStringLiteral("https_proxy"), intercepting.url());
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.out(), QByteArray());
    QCOMPARE(relay.requests().size(), relayRequests);

    // The stand-in sees the connection through: the handshake fails, or the connection ends
    // with what the client sent inside the tunnel (a name check comes after the handshake).
    const auto ended = [&intercepting] {
        const QString last = intercepting.events().value(intercepting.events().size() - 1);
        return last == QLatin1String("handshake failed")
            || last.startsWith(QLatin1String("request bytes "));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        ended(), qPrintable(intercepting.events().join(QLatin1Char('\n'))), 10000);
    QCOMPARE(intercepting.events().first(), QStringLiteral("connect ") + relayAuthority());
    const QString last = intercepting.events().last();
    const bool requestSent = last.startsWith(QLatin1String("request bytes "))
        && last != QLatin1String("request bytes 0");
    QCOMPARE(requestSent, trusted);
    if (!trusted)
        QCOMPARE(cli.errLines(),
            QStringList(QStringLiteral("quorbel-upload: %1: certificate check failed").arg(path)));
}

void TestProxy::unreachableProxyHasItsReason()
{
    const QString path = writeFile(QStringLiteral("nowhere.png"), pngBytes(100, 'n'));
    const int relayRequests = relay.requests().size();
    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(QStringLiteral("https_proxy"),
        QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path, path}));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.out(), QByteArray());
    const QString line = QStringLiteral("quorbel-upload: %1: cannot reach proxy").arg(path);
    QCOMPARE(cli.errLines(), QStringList({line, line}));
    QCOMPARE(relay.requests().size(), relayRequests);
}

void TestProxy::clientOfTheWindowUsesTheProxy()
{
    const QString path = writeFile(QStringLiteral("window.png"), pngBytes(4000, 'w'));
    const QString code = QStringLiteral("ali");
    const QStringList before = proxy.connects();
    qputenv("https_proxy", proxy.url().toLatin1());
    {
        UploadClient client(relay.endpoint());
        const UploadResult outcome = client.send(path, code);
        QCOMPARE(outcome.failure, UploadFailure::None);
        QVERIFY(
            relay.serves(UploadReply::read(outcome.reply, code).link.value_or(QString()), path));
    }
    QCOMPARE(proxy.connects(), before + QStringList(relayAuthority()));

    qputenv(
        "https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()).toLatin1());
    UploadClient client(relay.endpoint());
    QCOMPARE(client.send(path, code).failure, UploadFailure::ProxyUnreachable);
}

void TestProxy::httpProxyAloneIsNotUsed_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addRow("http_proxy") << "http_proxy";
    QTest::addRow("HTTP_PROXY") << "HTTP_PROXY";
}

// As curl does: that variable is for http URLs, and every upload is https.
void TestProxy::httpProxyAloneIsNotUsed()
{
    QFETCH(QString, variable);
    const QString path = writeFile(QStringLiteral("plain.png"), pngBytes(2500, 'h'));
    const QStringList before = proxy.connects();
    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(variable, proxy.url());
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(relay.serves(cli.outLines().value(0), path));

    qputenv(variable.toLatin1().constData(), proxy.url().toLatin1());
    UploadClient client(relay.endpoint());
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    QCOMPARE(outcome.failure, UploadFailure::None);
    QCOMPARE(proxy.connects(), before);
}

void TestProxy::credentialsAreNeverShown_data()
{
    QTest::addColumn<QString>("proxyUrl");
    QTest::addColumn<QStringList>("secrets");
    const QStringList plain {QStringLiteral("quorbel:s3cr3t"), QStringLiteral("s3cr3t")};
    // Each is one that curl quotes whole in its error text.
    QTest::addRow("malformed host") << "http://quorbel:s3cr3t@[bad" << plain;
    QTest::addRow("unknown scheme") << "htp://quorbel:s3cr3t@127.0.0.1:1" << plain;
    QTest::addRow("port out of range") << "http://quorbel:s3cr3t@127.0.0.1:99999" << plain;
    QTest::addRow("no scheme, bad port") << "quorbel:s3cr3t@127.0.0.1:abc" << plain;
    QTest::addRow("blank in the host") << "http://quorbel:s3cr3t@no such host" << plain;
    QTest::addRow("percent-encoded password")
        << "http://quorbel:s3%63r3t@[bad" << QStringList({"s3%63r3t", "s3cr3t"});
    QTest::addRow("@ in the password")
        << "http://quorbel:s3@cr3t@[bad" << QStringList({"s3@cr3t", "quorbel:s3"});
}

void TestProxy::credentialsAreNeverShown()
{
    QFETCH(QString, proxyUrl);
    QFETCH(QStringList, secrets);
    const QString path = writeFile(QStringLiteral("secret proxy.png"), pngBytes(200, 'c'));
    qputenv("https_proxy", proxyUrl.toUtf8());
    UploadResult outcome;
    QStringList trace;
    {
        TraceCapture capture;
        UploadClient client(relay.endpoint());
        outcome = client.send(path, QStringLiteral("ali"));
        trace = capture.lines();
    }
    QCOMPARE(outcome.failure, UploadFailure::ProxyUnreachable);
    const QString written = trace.join(QLatin1Char('\n'));
    // curl's text names the proxy, so the masked form must be there.
    QVERIFY2(written.contains(QStringLiteral("***")), qPrintable(written));
    for (const QString &secret : secrets)
        QVERIFY2(!written.contains(secret), qPrintable(written));

    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(QStringLiteral("https_proxy"), proxyUrl);
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.errLines(),
        QStringList(QStringLiteral("quorbel-upload: %1: cannot reach proxy").arg(path)));
    for (const QString &secret : secrets)
        QVERIFY(!QString::fromUtf8(cli.out() + cli.err()).contains(secret));
}

void TestProxy::proxyAskingForCredentials_data()
{
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<UploadFailure>("why");
    // 407 without credentials; tinyproxy answers wrong ones with 401.
    QTest::addRow("none") << "" << UploadFailure::ProxyAuthRequired;
    QTest::addRow("wrong password") << "quorbel:wrong" << UploadFailure::ProxyAuthRequired;
    QTest::addRow("right ones") << "quorbel:open%73esame" << UploadFailure::None;
}

void TestProxy::proxyAskingForCredentials()
{
    QFETCH(QString, credentials);
    QFETCH(UploadFailure, why);
    ProxyProcess guarded;
    QVERIFY(guarded.start(relay.port(), QStringLiteral("quorbel"), QStringLiteral("opensesame")));
    const QString url = credentials.isEmpty()
        ? guarded.url()
        : QStringLiteral("http://%1@127.0.0.1:%2").arg(credentials).arg(guarded.port());
    const QString path = writeFile(QStringLiteral("guarded.png"), pngBytes(3000, 'g'));
    const int relayRequests = relay.requests().size();

    qputenv("https_proxy", url.toUtf8());
    UploadClient client(relay.endpoint());
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    QCOMPARE(outcome.failure, why);

    QProcessEnvironment env = CliProcess::environment(relay.port());
    env.insert(QStringLiteral("https_proxy"), url);
    CliProcess cli;
    cli.setEnvironment(env);
    QVERIFY(cli.run({path}));
    if (why == UploadFailure::None) {
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(relay.serves(UploadReply::linkFor(outcome.reply, "ali").value_or(QString()), path));
        QVERIFY(relay.serves(cli.outLines().value(0), path));
        QCOMPARE(guarded.connects().count(relayAuthority()), 2);
    } else {
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.errLines(),
            QStringList(
                QStringLiteral("quorbel-upload: %1: proxy requires authentication").arg(path)));
        QCOMPARE(relay.requests().size(), relayRequests);
    }
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
