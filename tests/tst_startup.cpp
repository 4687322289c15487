// The real program from start to exit.
#include <QProcess>
#include <QtTest>

// Runs a separate probe program and checks what it reports on standard error and how it ends. Both
// tests go through runProbe, which returns the text of the reported lines and writes the exit code
// through a pointer. One test holds a run against fixed values, the other compares two runs with
// each other.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void closingTheWindowExitsZero();
    void foreignArgumentsChangeNothing();

private:
    static QStringList runProbe(const QStringList &arguments, int *exitCode);
};

QStringList TestStartup::runProbe(const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(QStringLiteral(QUORBEL_EXIT_PROBE), arguments);
    // False on a timeout and also when the program could not be started; both give -1 and no
    // lines.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the kill to take effect, so that the QProcess is not destroyed while its child
        // still runs.
        process.waitForFinished();
        *exitCode = -1;
        return {};
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n')) {
        // Other output on the same stream is dropped; the prefix "probe: " is 7 characters long.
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
    // A failed QCOMPARE returns from the test, so the indexes 0 to 4 below stay in range.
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

void TestStartup::foreignArgumentsChangeNothing()
{
    int plainExit = -1;
    const QStringList plain = runProbe({}, &plainExit);
    int argsExit = -1;
    const QStringList withArgs
        = runProbe({QStringLiteral("--relay=evil.example"), QStringLiteral("picture.png"),
                       QStringLiteral("-x"), QStringLiteral("上传")},
            &argsExit);
    QCOMPARE(argsExit, plainExit);
    QCOMPARE(withArgs, plain);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
