// The window's pasted images when the process ends: closing or a signal with encodes still
// queued, and folders left behind by a window that was killed. Each window is a real process
// on the offscreen platform with a temporary directory of its own test.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 20000;
// The window must be gone well within this once closed; writing every queued picture takes
// many times as long.
constexpr int kExitWaitMs = 5000;

QStringList pasteFolders(const QString &in)
{
    return QDir(in).entryList({QStringLiteral("quorbel-paste-*")}, QDir::Dirs | QDir::Hidden);
}

} // namespace

class TestPasteExit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closingDropsQueuedPastes_data();
    void closingDropsQueuedPastes();
    void abandonedFoldersAreRemovedAtStart();

private:
    void start(QProcess &process, const QString &program, const QProcessEnvironment &extra = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_tmp;
};

void TestPasteExit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_tmp = m_dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(m_tmp));
    QVERIFY(QDir().mkdir(m_dir->filePath(QStringLiteral("runtime"))));
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("runtime")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestPasteExit::cleanup()
{
    m_dir.reset();
}

void TestPasteExit::start(
    QProcess &process, const QString &program, const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(
        QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("TMPDIR"), m_tmp);
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    process.start(program, QStringList());
}

void TestPasteExit::closingDropsQueuedPastes_data()
{
    QTest::addColumn<int>("signal"); // 0: the window is closed as its close button closes it
    QTest::addRow("close button") << 0;
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGINT") << int(SIGINT);
    QTest::addRow("SIGHUP") << int(SIGHUP);
}

void TestPasteExit::closingDropsQueuedPastes()
{
    QFETCH(int, signal);
    QProcess window;
    QProcessEnvironment extra;
    if (signal == 0)
        extra.insert(QStringLiteral("QUORBEL_PROBE_CLOSE"), QStringLiteral("1"));
    start(window, QStringLiteral(QUORBEL_PASTE_PROBE), extra);
    QByteArray errors;
    QTRY_VERIFY2_WITH_TIMEOUT((errors += window.readAllStandardError()).contains("probe: pasted"),
        "waited for the probe's pastes", kWaitMs);
    QElapsedTimer sinceClose;
    sinceClose.start();
    QVERIFY2(errors.contains("probe: pasted 8 into 1 folder"), errors.constData());
    if (signal != 0)
        QCOMPARE(::kill(pid_t(window.processId()), signal), 0);

    // It may have ended already, while the test read its pastes.
    const bool ended
        = window.state() == QProcess::NotRunning || window.waitForFinished(kExitWaitMs);
    const qint64 exitMs = sinceClose.elapsed();
    if (!ended) {
        window.kill();
        window.waitForFinished();
    }
    QVERIFY2(ended, "the window ends by itself soon after it is closed, pastes still queued");
    qInfo("ended %lld ms after the close", exitMs);
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    QVERIFY(window.readAllStandardOutput().contains(u8"窗口关闭, 不再写"));
    QCOMPARE(pasteFolders(m_tmp), QStringList());
}

void TestPasteExit::abandonedFoldersAreRemovedAtStart()
{
    // A process that has ended: its id names nobody now.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForStarted(kWaitMs));
    const qint64 gonePid = ended.processId();
    QVERIFY(ended.waitForFinished(kWaitMs));
    const auto makeFolder = [this](const QString &name) {
        const QString path = QDir(m_tmp).filePath(name);
        QDir().mkpath(path);
        QFile file(QDir(path).filePath(QStringLiteral("paste-20261219-030405.png")));
        file.open(QIODevice::WriteOnly);
        file.write("png");
        return path;
    };
    const QString gone = makeFolder(QStringLiteral("quorbel-paste-%1-AbC123").arg(gonePid));
    const QString running = makeFolder(
        QStringLiteral("quorbel-paste-%1-AbC123").arg(QCoreApplication::applicationPid()));
    const QString notOurs = makeFolder(QStringLiteral("quorbel-paste-AbC123"));
    QStringList kept {running, notOurs};
    if (::geteuid() == 0) {
        // Another user's folder of an ended process is theirs to clean up.
        const QString theirs = makeFolder(QStringLiteral("quorbel-paste-%1-XyZ789").arg(gonePid));
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {"-R", "nobody", theirs}), 0);
        kept << theirs;
    }

    QProcess window;
    start(window, QStringLiteral(QUORBEL_PROGRAM));
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (output += window.readAllStandardOutput())
            .contains(u8"已删除结束了的窗口留下的粘贴文件夹: " + gone.toUtf8()),
        "waited for the start to remove the ended process's folder", kWaitMs);
    QVERIFY(!QFileInfo::exists(gone));
    for (const QString &path : qAsConst(kept))
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    window.kill();
    window.waitForFinished();
}

QTEST_GUILESS_MAIN(TestPasteExit)
#include "tst_pasteexit.moc"
