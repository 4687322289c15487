// The real program from start to exit.
#include "support/relayprocess.h"
#include "support/testimages.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Launches the probe build of the program as a child process and judges it by its exit code, by
// the stderr lines that start with "probe: " and, in two tests, by its standard output. Each test
// goes through runProbe, which blocks until the child has ended or been killed, so nothing
// overlaps between launches. The mid-batch test also starts a relay that stalls, and passes the
// probe an image, a port and a CA file through environment variables, so that the window closes
// while an upload is under way.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindowExitsZero();
    void toolkitOptionsChangeNothing();
    void unknownOptionOpensNoWindow();
    void closingMidBatchExitsZero();

private:
    static QStringList runProbe(const QStringList &arguments, int *exitCode,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        QString *output = nullptr);
};

// Returns the probe's own stderr lines without their prefix. The exit code is -1 when the process
// did not start or had to be killed after 30 s, and -2 when it crashed, so neither can pass for a
// real status. On the -1 path `output` is left untouched.
QStringList TestStartup::runProbe(const QStringList &arguments, int *exitCode,
    const QProcessEnvironment &environment, QString *output)
{
    // A runtime directory of its own: a window open elsewhere would take this launch's files.
    QTemporaryDir runtime;
    QProcessEnvironment privateEnvironment = environment;
    privateEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess process;
    process.setProcessEnvironment(privateEnvironment);
    process.start(QStringLiteral(QUORBEL_EXIT_PROBE), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        *exitCode = -1;
        return {};
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    QStringList lines;
    // The prefix is seven characters, so "probe: window icon=64x64" becomes "window icon=64x64".
    // Other stderr text, such as toolkit warnings, is dropped and cannot upset the line counts.
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n')) {
        if (line.startsWith(QLatin1String("probe: ")))
            lines << line.mid(7);
    }
    return lines;
}

void TestStartup::closingTheWindowExitsZero()
{
    int exitCode = 0;
    const QStringList lines = runProbe({}, &exitCode);
    QCOMPARE(exitCode, 0);
    // The count comes first because a failed QCOMPARE leaves the test, which keeps the indexes 0
    // to 4 below within the list.
    QCOMPARE(lines.size(), 5);
    // Both pictures are readable before the window exists.
    QVERIFY2(lines[0].contains(QRegularExpression(QStringLiteral("^before window: ic=[1-9]\\d* "
                                                                 "wx=[1-9]\\d*$"))),
        qPrintable(lines[0]));
    QCOMPARE(lines[1],
        QStringLiteral("window visible=1 size=1160x700 title=免费图床工具(阿里，腾讯，百度，搜狗"
                       "，小米，头条，牛图) Quorbel by: ravlow"));
    QCOMPARE(lines[2], QStringLiteral("window icon=64x64"));
    QCOMPARE(lines[3], QStringLiteral("application icon=64x64"));
    QCOMPARE(lines[4], QStringLiteral("queue empty=1 capacity=1000"));
}

// Compares two launches with each other instead of with fixed text, so this test holds no expected
// output of its own.
void TestStartup::toolkitOptionsChangeNothing()
{
    int plainExit = -1;
    QString plainOutput;
    const QStringList plain
        = runProbe({}, &plainExit, QProcessEnvironment::systemEnvironment(), &plainOutput);
    int argsExit = -1;
    QString argsOutput;
    // Qt's own options are Qt's: neither unknown options nor files.
    const QStringList withArgs
        = runProbe({QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("-reverse")},
            &argsExit, QProcessEnvironment::systemEnvironment(), &argsOutput);
    QCOMPARE(argsExit, plainExit);
    QCOMPARE(withArgs, plain);
    QCOMPARE(argsOutput, plainOutput);
}

void TestStartup::unknownOptionOpensNoWindow()
{
    int exitCode = -1;
    const QStringList lines = runProbe(
        {QStringLiteral("--relay=evil.example"), QStringLiteral("picture.png")}, &exitCode);
    QCOMPARE(exitCode, 2);
    // The probe speaks once the application object exists; there never was a window to report.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QLatin1String("before window: ")), qPrintable(lines[0]));
}

void TestStartup::closingMidBatchExitsZero()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("stall");
    RelayProcess relay(options);
    QVERIFY(relay.start());
    QTemporaryDir dir;
    QFile image(dir.filePath(QStringLiteral("inflight.png")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(pngSignature());
    image.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORBEL_PROBE_IMAGE"), image.fileName());
    environment.insert(QStringLiteral("QUORBEL_PROBE_PORT"), QString::number(relay.port()));
    environment.insert(
        QStringLiteral("QUORBEL_PROBE_CA"), RelayProcess::certsDir() + QStringLiteral("/ca.pem"));
    int exitCode = -1;
    QString output;
    const QStringList lines = runProbe({}, &exitCode, environment, &output);
    QCOMPARE(exitCode, 0);
    QVERIFY(lines.contains(QStringLiteral("closing mid-batch")));
    // A count of one shows that the upload had reached the relay before the window closed.
    QCOMPARE(relay.requests().size(), 1); // the upload was in flight, and it was stalled
    // Closing aborted it rather than waiting out the 30 s inactivity limit.
    QVERIFY(output.split(QLatin1Char('\n')).contains(QStringLiteral("上传已中止")));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
