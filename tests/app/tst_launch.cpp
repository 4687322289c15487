// The window as a program: files named on its command line, its options, and one window per
// user, each launch a real `quorbel` process on the offscreen platform with a runtime directory
// of its own test.
#include "singleinstance.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "ui/mabrexpic.h"
#include "windowhandoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kRowLine = QStringLiteral("你选择的文件为: ");
const QString kHistoryOpened = QStringLiteral("打开上传记录");
const QString kHistoryAsked = QStringLiteral("另一个启动要打开上传记录");
constexpr int kWaitMs = 20000;
// The bounds the README gives the hand-off, whatever the code's constants say.
constexpr int kDocumentedMaxBytes = 1024 * 1024;
constexpr int kDocumentedClientTimeoutMs = 5000;

// One run of the built program; its rows are read from the trace lines that adding a row writes.
class Launch
{
public:
    Launch(const QString &runtimeDir, const QStringList &arguments, const QString &workingDir,
        const QStringList &wrapper = {}, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // Messages here are measured with an empty activation field.
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        // The history of the test's own, beside its runtime directory.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), runtimeDir + QStringLiteral("-data"));
        environment.insert(extra);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingDir);
        if (wrapper.isEmpty()) {
            m_process.start(QStringLiteral(QUORBEL_PROGRAM), arguments);
        } else {
            // e.g. setpriv and the program: it execs it, so the pid and the output are the
            // program's.
            m_process.start(wrapper.first(), wrapper.mid(1) + arguments);
        }
        // Running from here on: a launch still starting would count as one that has ended.
        m_process.waitForStarted(kWaitMs);
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(QLatin1Char('\n'));
    }
    QStringList rows()
    {
        QStringList paths;
        for (const QString &line : lines()) {
            if (line.startsWith(kRowLine))
                paths << line.mid(kRowLine.size());
        }
        return paths;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // The exit status once it ended by itself within the wait, or -1.
    int finishedStatus()
    {
        if (!m_process.waitForFinished(kWaitMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    QString standardError() { return QString::fromUtf8(m_process.readAllStandardError()); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

QByteArray framed(const QByteArray &payload)
{
    char length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    return QByteArray(length, 4) + payload;
}

// A whole message for `file`, framed and sent by hand: whether the window said it took it.
bool handOver(const QString &serverName, const QString &file)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(framed(QByteArray("QRB2\0\0", 6) + file.toUtf8() + QByteArray(1, '\0')));
    QByteArray answer;
    return QTest::qWaitFor([&] { return (answer += socket.readAll()).contains('K'); }, kWaitMs);
}

bool isRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandLineFilesBecomeRows();
    void optionsNeedNoWindow_data();
    void optionsNeedNoWindow();
    void namesAfterDashesAreNotQtOptions_data();
    void namesAfterDashesAreNotQtOptions();

    void secondLaunchHandsItsFilesOver();
    void bareSecondLaunchAddsNothing();
    void killedWindowLeavesNoObstacle();
    void launchesAtOnceEndWithOneWindow();
    void badConnectionsAreDropped_data();
    void badConnectionsAreDropped();
    void silentConnectionsAreDropped_data();
    void silentConnectionsAreDropped();
    void failedHandOverOpensItsOwnWindow();
    void messageAtTheBound_data();
    void messageAtTheBound();
    void moreThanAMebibyteOfNames();
    void launchKeepsTheFilesNotTaken();
    void manyLargeMessagesAtOnceAreBounded();
    void anotherUserDoesNotReachTheWindow();
    void handedOverFilesBringTheWindowToTheFront();
    void historyLaunch_data();
    void historyLaunch();
    void historyWindowTakesLaterLaunches();
    void historyAloneEndsOnSigterm();

private:
    // A file named `name` in the test's folder, holding a PNG signature.
    QString image(const QString &name);
    std::unique_ptr<Launch> launch(const QStringList &arguments, const QString &workingDir = {});
    // Starts the window with `arguments` and waits until it shows `rows` rows and later launches
    // reach it; nothing when that did not happen within the wait.
    std::unique_ptr<Launch> window(const QStringList &arguments, int rows);
    // Image files whose names fill a launch's first hand-off message to exactly the bound,
    // then "/x" (no file, but short enough to fit where an encoder forgot the length's 4
    // bytes) and three more images: two messages.
    QStringList filesFillingAMessage();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
};

void TestLaunch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(m_runtime));
    QVERIFY(
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestLaunch::cleanup()
{
    m_dir.reset();
}

QString TestLaunch::image(const QString &name)
{
    const QString path = m_dir->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(pngSignature());
    return path;
}

std::unique_ptr<Launch> TestLaunch::launch(const QStringList &arguments, const QString &workingDir)
{
    return std::make_unique<Launch>(
        m_runtime, arguments, workingDir.isEmpty() ? m_dir->path() : workingDir);
}

std::unique_ptr<Launch> TestLaunch::window(const QStringList &arguments, int rows)
{
    auto first = launch(arguments);
    const QString server = SingleInstance::serverNameIn(m_runtime);
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired() && (first->rows().size() < rows || !QFile::exists(server)))
        QTest::qWait(20);
    if (first->rows().size() < rows || !QFile::exists(server))
        return nullptr;
    return first;
}

void TestLaunch::commandLineFilesBecomeRows()
{
    const QString spaced = image(QStringLiteral("b c.jpg"));
    const QString absolute = image(QStringLiteral("a.png"));
    const QString nested = image(QStringLiteral("sub/d.GIF"));
    const QString dashed = image(QStringLiteral("-dash.png"));
    const QString doubled = image(QStringLiteral("e.png"));
    image(QStringLiteral("notes.txt"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.png")));

    auto run = launch({QStringLiteral("b c.jpg"), absolute, QStringLiteral("sub/d.GIF"),
        QStringLiteral("notes.txt"), QStringLiteral("gone.png"), QStringLiteral("folder.png"),
        QLatin1Char('/') + doubled, QStringLiteral("--"), QStringLiteral("-dash.png")});
    // Relative names against the start directory, in the order given; a leading "//" is "/".
    QTRY_COMPARE_WITH_TIMEOUT(
        run->rows(), QStringList({spaced, absolute, nested, doubled, dashed}), kWaitMs);
    const QStringList lines = run->lines();
    const QString base = m_dir->path() + QLatin1Char('/');
    QVERIFY(lines.contains(QStringLiteral("不是图片, 不添加: ") + base + "notes.txt"));
    QVERIFY(lines.contains(QStringLiteral("无法读取文件大小, 不添加: ") + base + "gone.png"));
    QVERIFY(lines.contains(QStringLiteral("是文件夹, 不添加: ") + base + "folder.png"));
    QVERIFY2(run->running(), "the window stays open; nothing about it ended the program");
}

void TestLaunch::optionsNeedNoWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // A platform that does not exist would stop the program at once if it needed a display.
    QTest::addRow("--help") << QStringList {QStringLiteral("--help")}
                            << QStringLiteral("no-such-platform") << 0
                            << QStringLiteral("Usage: quorbel [options] [--] [FILE...]\n")
                            << QString();
    QTest::addRow("-h after a file")
        << QStringList {QStringLiteral("x.png"), QStringLiteral("-h")}
        << QStringLiteral("no-such-platform") << 0
        << QStringLiteral("Usage: quorbel [options] [--] [FILE...]\n") << QString();
    QTest::addRow("--version") << QStringList {QStringLiteral("--version")}
                               << QStringLiteral("no-such-platform") << 0
                               << QStringLiteral("quorbel " QUORBEL_VERSION "\n") << QString();
    QTest::addRow("unknown option") << QStringList {QStringLiteral("--upload-now"), "a.png"}
                                    << QStringLiteral("offscreen") << 2 << QString()
                                    << QStringLiteral("quorbel: Unknown option 'upload-now'.\n"
                                                      "Usage: quorbel [options] [--] [FILE...]\n");
    QTest::addRow("-- then --help is a file")
        << QStringList {"--", "--help"} << QStringLiteral("offscreen") << -1 << QString()
        << QString();
}

void TestLaunch::optionsNeedNoWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(QUORBEL_PROGRAM), arguments);
    if (status < 0) {
        // A file named --help: the window opens and refuses it as it would any other name.
        const QString refusal = QStringLiteral("不是图片, 不添加: ") + m_dir->filePath("--help");
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT(
            QString::fromUtf8(output += process.readAllStandardOutput()).contains(refusal),
            "the window refuses the file named --help", kWaitMs);
        process.kill();
        process.waitForFinished();
        return;
    }
    QVERIFY2(process.waitForFinished(kWaitMs), "the program ends by itself, showing no window");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString stdoutText = QString::fromUtf8(process.readAllStandardOutput());
    const QString stderrText = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(stdoutText.startsWith(out), qPrintable(stdoutText));
    QVERIFY2(stderrText.startsWith(err), qPrintable(stderrText));
    if (out.isEmpty())
        QCOMPARE(stdoutText, QString());
    // Qt's own options stay usable but are not ours to list.
    const QString help = stdoutText + stderrText;
    QVERIFY(!help.contains(QLatin1String("help-all")));
    QVERIFY(!help.contains(QLatin1String("-platform")));
    if (help.contains(QLatin1String("Usage:"))) {
        QVERIFY(help.contains(QLatin1String("--version")));
        QVERIFY(help.contains(QLatin1String("FILE")));
    }
}

void TestLaunch::namesAfterDashesAreNotQtOptions_data()
{
    // Each of Qt's options that takes the next argument as its value: were Qt to see it, the
    // image after it would be that value instead of a row.
    QTest::addColumn<QString>("option");
    for (const char *option : {"-display", "-style", "-stylesheet", "-platform", "-qwindowtitle"})
        QTest::addRow("%s", option) << QString::fromLatin1(option);
}

void TestLaunch::namesAfterDashesAreNotQtOptions()
{
    QFETCH(QString, option);
    const QString file = image(QStringLiteral("f.png"));
    // The display is the X11 platform's option: there, taken as one, it ends the program.
    QProcessEnvironment extra;
    QProcess xvfb;
    if (option == QLatin1String("-display")) {
        xvfb.start(QStringLiteral("Xvfb"),
            {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT((number += xvfb.readAllStandardOutput()).contains('\n')
                || xvfb.state() == QProcess::NotRunning,
            kWaitMs);
        if (!number.contains('\n'))
            QSKIP("Xvfb did not start");
        extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        extra.insert(
            QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));
    }
    const auto stopXvfb = qScopeGuard([&xvfb] {
        xvfb.terminate();
        xvfb.waitForFinished();
    });
    auto run = std::make_unique<Launch>(m_runtime,
        QStringList {QStringLiteral("--"), option, QStringLiteral("f.png")}, m_dir->path(),
        QStringList(), extra);
    QTRY_COMPARE_WITH_TIMEOUT(run->rows(), QStringList {file}, kWaitMs);
    QVERIFY(run->lines().contains(QStringLiteral("不是图片, 不添加: ") + m_dir->filePath(option)));
    QVERIFY2(run->running(), qPrintable(run->standardError()));
}

void TestLaunch::secondLaunchHandsItsFilesOver()
{
    const QString first = image(QStringLiteral("first.png"));
    const QString relative = image(QStringLiteral("elsewhere/second.png"));
    const QString absolute = image(QStringLiteral("third.webp"));
    auto main = window({first}, 1);
    QVERIFY2(main, "the first window shows its rows and listens");
    QCOMPARE(main->rows(), QStringList {first});

    // Started in another directory: its relative name is taken against that one.
    auto second = launch({QStringLiteral("second.png"), absolute}, QFileInfo(relative).path());
    QCOMPARE(second->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(main->rows(), QStringList({first, relative, absolute}), kWaitMs);
    QVERIFY2(second->rows().isEmpty(), "the second launch opened no window of its own");
    QVERIFY(main->running());
}

void TestLaunch::bareSecondLaunchAddsNothing()
{
    const QString first = image(QStringLiteral("first.png"));
    const QString later = image(QStringLiteral("later.png"));
    auto main = window({first}, 1);
    QVERIFY2(main, "the first window shows its rows and listens");

    auto bare = launch({});
    QCOMPARE(bare->finishedStatus(), 0);
    // A launch after it, with a file: once its row is there, the bare one was long taken.
    auto withFile = launch({later});
    QCOMPARE(withFile->finishedStatus(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        main->rows().contains(later), "the row of the launch after the bare one", kWaitMs);
    QCOMPARE(main->rows(), QStringList({first, later}));
    QVERIFY(main->lines().contains(QStringLiteral("另一个启动交来 0 个文件")));
}

void TestLaunch::killedWindowLeavesNoObstacle()
{
    const QString a = image(QStringLiteral("a.png"));
    const QString b = image(QStringLiteral("b.png"));
    const QString c = image(QStringLiteral("c.png"));
    auto killed = window({a}, 1);
    QVERIFY2(killed, "the first window shows its rows and listens");
    killed->process().kill();
    QVERIFY(killed->process().waitForFinished(kWaitMs));
    QVERIFY2(
        QFile::exists(SingleInstance::serverNameIn(m_runtime)), "SIGKILL leaves the socket behind");

    auto next = launch({b});
    QTRY_COMPARE_WITH_TIMEOUT(next->rows(), QStringList {b}, kWaitMs);
    QVERIFY(next->running());
    // And it is the window later launches reach.
    auto later = launch({c});
    QCOMPARE(later->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(next->rows(), QStringList({b, c}), kWaitMs);
}

void TestLaunch::launchesAtOnceEndWithOneWindow()
{
    constexpr int kLaunches = 5;
    QStringList files;
    std::vector<std::unique_ptr<Launch>> launches;
    for (int i = 0; i < kLaunches; ++i)
        files << image(QStringLiteral("at-once-%1.png").arg(i));
    for (int i = 0; i < kLaunches; ++i)
        launches.push_back(launch({files[i]}));

    const auto finished = [&launches] {
        int count = 0;
        for (const auto &one : launches)
            count += one->running() ? 0 : 1;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(finished(), kLaunches - 1, kWaitMs);
    Launch *open = nullptr;
    for (const auto &one : launches) {
        if (one->running()) {
            open = one.get();
        } else {
            QCOMPARE(one->process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(one->process().exitCode(), 0);
        }
    }
    QVERIFY(open);
    const auto sortedRows = [open] {
        QStringList rows = open->rows();
        rows.sort();
        return rows;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sortedRows(), files, kWaitMs);
    QCOMPARE(finished(), kLaunches - 1);
}

void TestLaunch::badConnectionsAreDropped_data()
{
    // %1 stands for an existing image: were the message taken, it would become a row.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("lengthFirst"); // framed as a launch frames it
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("keep"); // bytes sent of it all, -1: every one
    QTest::addColumn<QString>("reason"); // of the one drop line
    const QByteArray end(1, '\0');
    // The tag and an empty activation field: no token, no startup ID.
    const QByteArray tag = QByteArray("QRB2") + end + end;
    const QString malformed = QStringLiteral("消息格式不对");
    const QString tooLarge = QStringLiteral("消息超过 1 MiB");
    const QString silent = QStringLiteral("5 秒内没有收到完整消息");

    // "hell" read as a length is far beyond the bound.
    QTest::addRow("text, not a message")
        << QByteArray("hello, window %1\n") << false << QByteArray() << -1 << tooLarge;
    QTest::addRow("wrong tag") << "QRB9%1" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("relative path")
        << tag + "bad.png" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("path not ended") << tag + "%1" << true << QByteArray() << -1 << malformed;
    QTest::addRow("empty path") << tag + end + "%1" + end << true << QByteArray() << -1
                                << malformed;
    // Read as UTF-8 with its mark stripped, this would name the file after it.
    QTest::addRow("byte order mark before a path")
        << tag + "\xef\xbb\xbf%1" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("not UTF-8") << tag + "%1" + end + "/\xff\xfe" + end << true << QByteArray() << -1
                               << malformed;
    // Read with the message, the trailer would be one more path it names.
    QTest::addRow("bytes after the message") << tag + "%1" + end << true << "/x.png" + end << -1
                                             << QStringLiteral("消息后面还有多余的数据");
    QTest::addRow("declares more than 1 MiB") << tag + "%1" + end + QByteArray(2 * 1024 * 1024, 'x')
                                              << true << QByteArray() << -1 << tooLarge;
    QTest::addRow("an older launch's message")
        << "QRB1%1" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("token field not ended")
        << QByteArray("QRB2token") << true << QByteArray() << -1 << malformed;
    QTest::addRow("token with a control character")
        << "QRB2tok\x1b[31men" + end + end + "%1" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("startup ID with a C1 control") << "QRB2" + end + "id\xc2\x9b" + end + "%1" + end
                                                  << true << QByteArray() << -1 << malformed;
    QTest::addRow("token not UTF-8")
        << "QRB2\xff" + end + end + "%1" + end << true << QByteArray() << -1 << malformed;
    QTest::addRow("token over 1024 bytes")
        << "QRB2" + QByteArray(1025, 't') + end + end + "%1" + end << true << QByteArray() << -1
        << malformed;
    // The program's own bound, once; the other silent client, and this one again, are in
    // silentConnectionsAreDropped at a tenth of it.
    QTest::addRow("nothing") << QByteArray() << false << QByteArray() << -1 << silent;
}

void TestLaunch::badConnectionsAreDropped()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, lengthFirst);
    QFETCH(QByteArray, after);
    QFETCH(int, keep);
    QFETCH(QString, reason);
    const bool waitsForTimeout = reason.startsWith(QLatin1String("5 秒"));
    const QString bad = image(QStringLiteral("bad.png"));
    const QString sentinel = image(QStringLiteral("good.png"));
    const QString control = image(QStringLiteral("control.png"));
    auto main = window({}, 0);
    QVERIFY2(main, "the first window shows its rows and listens");
    payload.replace("%1", bad.toUtf8());
    QByteArray bytes = (lengthFirst ? framed(payload) : payload) + after;
    if (keep >= 0)
        bytes.truncate(keep);

    QLocalSocket socket;
    QElapsedTimer connected;
    connected.start();
    socket.connectToServer(SingleInstance::serverNameIn(m_runtime));
    QVERIFY(socket.waitForConnected(kWaitMs));
    // Written in the background: the window may drop the connection before taking it all.
    socket.write(bytes);

    // Meanwhile the window keeps serving.
    auto good = launch({sentinel});
    QCOMPARE(good->finishedStatus(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        main->rows().contains(sentinel), "the good launch's row while the bad one waits", kWaitMs);
    if (waitsForTimeout)
        QVERIFY2(socket.state() == QLocalSocket::ConnectedState,
            "a silent client is dropped only after its time");

    // A silent client's time is the documented one: not sooner (a coarse timer may fire 5%
    // early), and not much later.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState,
        waitsForTimeout ? kDocumentedClientTimeoutMs + 2000 : kWaitMs);
    if (waitsForTimeout)
        QVERIFY2(connected.elapsed() >= kDocumentedClientTimeoutMs * 9 / 10,
            qPrintable(QStringLiteral("dropped after %1 ms").arg(connected.elapsed())));
    QVERIFY2(!socket.readAll().contains('K'), "the window never said it took the message");
    QCOMPARE(main->rows(), QStringList {sentinel});
    QCOMPARE(main->lines().filter(QStringLiteral("丢弃另一个启动的连接: ")),
        QStringList(QStringLiteral("丢弃另一个启动的连接: ") + reason));

    // The same framing done right is taken: the rows above were dropped for their own fault.
    QVERIFY2(handOver(SingleInstance::serverNameIn(m_runtime), control),
        "the window takes a whole message");
    QTRY_COMPARE_WITH_TIMEOUT(main->rows(), QStringList({sentinel, control}), kWaitMs);
}

void TestLaunch::silentConnectionsAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray message = framed(QByteArray("QRB2\0\0", 6) + "/x.png" + QByteArray(1, '\0'));
    QTest::addRow("nothing") << QByteArray();
    QTest::addRow("half a message") << message.left(9);
}

// In this process, the window's server with a tenth of its bound: a client that sends no whole
// message is dropped after that bound and no sooner, and the window serves others meanwhile.
void TestLaunch::silentConnectionsAreDropped()
{
    QFETCH(QByteArray, bytes);
    constexpr std::chrono::milliseconds bound(SingleInstance::kClientTimeout / 10);
    const QString sentinel = image(QStringLiteral("good.png"));
    const QString control = image(QStringLiteral("control.png"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    TraceCapture trace;
    SingleInstance instance;
    instance.setClientTimeout(bound);
    QCOMPARE(instance.start({}), SingleInstance::Role::Serving);
    MabrexPic window;
    WindowHandoff::receive(instance, window);
    QTableWidget *table = window.findChild<QTableWidget *>();
    QElapsedTimer clock;
    qint64 servedAt = -1;
    connect(&instance, &SingleInstance::filesArrived, this,
        [&] { servedAt = servedAt < 0 ? clock.elapsed() : servedAt; });

    QLocalSocket silent;
    qint64 droppedAt = -1;
    connect(&silent, &QLocalSocket::disconnected, this, [&] { droppedAt = clock.elapsed(); });
    clock.start();
    silent.connectToServer(SingleInstance::serverNameIn(m_runtime));
    QVERIFY(silent.waitForConnected(kWaitMs));
    silent.write(bytes);
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> good(QThread::create([&role, sentinel] {
        SingleInstance later;
        role = later.start({sentinel});
    }));
    good->start();

    QTRY_VERIFY2_WITH_TIMEOUT(good->isFinished(), "the good launch ends", kWaitMs);
    QCOMPARE(role, SingleInstance::Role::HandedOver);
    QTRY_COMPARE_WITH_TIMEOUT(
        silent.state(), QLocalSocket::UnconnectedState, int(bound.count()) + kWaitMs);
    QVERIFY2(servedAt >= 0 && servedAt < droppedAt,
        qPrintable(QStringLiteral("the good launch served at %1 ms, the silent one dropped at %2")
                       .arg(servedAt)
                       .arg(droppedAt)));
    // A coarse timer may fire 5% early.
    QVERIFY2(droppedAt >= bound.count() * 9 / 10,
        qPrintable(QStringLiteral("dropped after %1 ms").arg(droppedAt)));
    QVERIFY2(!silent.readAll().contains('K'), "the window never said it took the message");
    QCOMPARE(trace.lines().filter(QStringLiteral("丢弃另一个启动的连接: ")),
        QStringList(QStringLiteral("丢弃另一个启动的连接: 0.5 秒内没有收到完整消息")));

    // The window still takes a whole message, and took nothing from the silent client.
    QVERIFY2(handOver(SingleInstance::serverNameIn(m_runtime), control),
        "the window takes a whole message");
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, kWaitMs);
    QCOMPARE(table->item(0, 2)->text(), sentinel);
    QCOMPARE(table->item(1, 2)->text(), control);
}

void TestLaunch::failedHandOverOpensItsOwnWindow()
{
    // Something listens under the window's name and never answers.
    QLocalServer mute;
    QVERIFY(mute.listen(SingleInstance::serverNameIn(m_runtime)));
    QList<QLocalSocket *> held;
    connect(&mute, &QLocalServer::newConnection, this, [&mute, &held] {
        while (QLocalSocket *socket = mute.nextPendingConnection())
            held << socket;
    });
    const QString file = image(QStringLiteral("kept.png"));

    auto run = launch({file});
    QTRY_VERIFY2_WITH_TIMEOUT(!held.isEmpty(), "the launch tried the listener first", kWaitMs);
    // Not lost: the launch opens its own window with its file.
    QTRY_COMPARE_WITH_TIMEOUT(run->rows(), QStringList {file}, kWaitMs);
    QVERIFY(run->running());
}

QStringList TestLaunch::filesFillingAMessage()
{
    const QString folder = m_dir->filePath(QStringLiteral("many"));
    QDir().mkpath(folder);
    // The length, the tag and an empty activation field.
    int room = kDocumentedMaxBytes - HandoffMessage::encode({}).first().bytes.size();
    const auto cost = [&folder](int nameLength) {
        return int((folder + QLatin1Char('/')).toUtf8().size()) + nameLength + 5; // ".png", NUL
    };
    QList<int> lengths;
    while (room >= 2 * cost(200)) {
        lengths << 200;
        room -= cost(200);
    }
    // What is left, between one and two full names, in two names that use it exactly.
    const int first = (room - 2 * cost(0)) / 2;
    lengths << first << room - 2 * cost(0) - first;
    QStringList files;
    for (int i = 0; i < lengths.size(); ++i) {
        const QString number = QString::number(i).rightJustified(5, QLatin1Char('0'));
        files << image(QStringLiteral("many/") + number.leftJustified(lengths[i], QLatin1Char('x'))
            + QStringLiteral(".png"));
    }
    files << QStringLiteral("/x");
    for (int i = 1; i <= 3; ++i)
        files << image(QStringLiteral("tail-%1.png").arg(i));
    return files;
}

void TestLaunch::messageAtTheBound_data()
{
    QTest::addColumn<int>("bytes"); // the whole message, length included
    QTest::addColumn<bool>("taken");
    QTest::addRow("exactly 1 MiB") << kDocumentedMaxBytes << true;
    QTest::addRow("one byte over") << kDocumentedMaxBytes + 1 << false;
}

void TestLaunch::messageAtTheBound()
{
    QFETCH(int, bytes);
    QFETCH(bool, taken);
    const QString file = image(QStringLiteral("bound.png"));
    auto main = window({}, 0);
    QVERIFY2(main, "the first window shows its rows and listens");
    // One real path, then a path of padding (no such file) that brings the message to size.
    QByteArray payload = HandoffMessage::encode({file}).first().bytes.mid(4);
    const int padding = bytes - 4 - payload.size() - 2; // its slash and NUL
    payload += '/' + QByteArray(padding, 'p') + '\0';
    QCOMPARE(framed(payload).size(), bytes);

    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverNameIn(m_runtime));
    QVERIFY(socket.waitForConnected(kWaitMs));
    socket.write(framed(payload));
    if (taken) {
        QByteArray answer;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (answer += socket.readAll()).contains('K'), "the window takes the message", kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(main->rows(), QStringList {file}, kWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, kWaitMs);
        QVERIFY(!socket.readAll().contains('K'));
        QCOMPARE(main->lines().filter(QStringLiteral("丢弃另一个启动的连接: ")),
            QStringList(QStringLiteral("丢弃另一个启动的连接: 消息超过 1 MiB")));
        QCOMPARE(main->rows(), QStringList());
    }
}

void TestLaunch::moreThanAMebibyteOfNames()
{
    const QStringList files = filesFillingAMessage();
    // The encoder fills a message to the bound exactly, its length counted, and no further.
    const QList<HandoffMessage::Message> messages = HandoffMessage::encode(files);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].bytes.size(), kDocumentedMaxBytes);
    QCOMPARE(messages[1].files, 4);

    QStringList images = files;
    images.removeAll(QStringLiteral("/x"));
    auto main = window({}, 0);
    QVERIFY2(main, "the first window shows its rows and listens");
    auto second = launch(files);
    // Waited for with the event loop turning: the window's trace lines fill a pipe that only
    // reading drains, and a window blocked on it answers no launch.
    QTRY_VERIFY2_WITH_TIMEOUT(!second->running(), "the second launch ends", kWaitMs);
    QCOMPARE(second->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(main->rows().size(), images.size(), kWaitMs);
    QCOMPARE(main->rows(), images);
    const QStringList lines = main->lines();
    QVERIFY(lines.contains(QStringLiteral("另一个启动交来 %1 个文件").arg(files.size() - 4)));
    QVERIFY(lines.contains(QStringLiteral("另一个启动交来 4 个文件")));
    QVERIFY(lines.contains(QStringLiteral("不是图片, 不添加: /x")));
}

void TestLaunch::launchKeepsTheFilesNotTaken()
{
    // Something under the window's name takes the first message and then stops answering.
    QLocalServer halfway;
    QVERIFY(halfway.listen(SingleInstance::serverNameIn(m_runtime)));
    QList<QLocalSocket *> connections;
    QByteArray first;
    connect(&halfway, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *socket = halfway.nextPendingConnection()) {
            connections << socket;
            if (connections.size() > 1)
                continue;
            connect(socket, &QLocalSocket::readyRead, socket, [socket, &first] {
                first += socket->readAll();
                if (first.size() >= 4
                    && first.size() == 4 + int(qFromBigEndian<quint32>(first.constData())))
                    socket->write("K");
            });
        }
    });
    const QStringList files = filesFillingAMessage();
    const int firstCount = HandoffMessage::encode(files).first().files;

    auto run = launch(files);
    QTRY_VERIFY2_WITH_TIMEOUT(
        connections.size() >= 2, "the launch sent its second message", kWaitMs);
    // It opens its own window with the files the first message did not carry, and only those.
    QTRY_COMPARE_WITH_TIMEOUT(run->rows(), files.mid(firstCount + 1), kWaitMs);
    QVERIFY(run->lines().contains(QStringLiteral("不是图片, 不添加: /x")));
    QVERIFY(run->running());
}

void TestLaunch::manyLargeMessagesAtOnceAreBounded()
{
    // Six senders each declare a message of the largest size and send only its start: the
    // window holds four such messages at once and turns the others away.
    constexpr int kSenders = 6;
    constexpr int kHeld = 4;
    auto main = window({}, 0);
    QVERIFY2(main, "the first window shows its rows and listens");
    const QByteArray start = framed(QByteArray(kDocumentedMaxBytes - 4, '/')).left(100);
    std::vector<std::unique_ptr<QLocalSocket>> senders;
    const QString tooMany = QStringLiteral("丢弃另一个启动的连接: 同时交来的消息太多");
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<QLocalSocket>());
        senders.back()->connectToServer(SingleInstance::serverNameIn(m_runtime));
        QVERIFY(senders.back()->waitForConnected(kWaitMs));
        senders.back()->write(start);
        QVERIFY(senders.back()->waitForBytesWritten(kWaitMs));
    }
    QTRY_COMPARE_WITH_TIMEOUT(main->lines().filter(tooMany).size(), kSenders - kHeld, kWaitMs);
    const auto connected = [&senders] {
        int count = 0;
        for (const auto &sender : senders)
            count += sender->state() == QLocalSocket::ConnectedState ? 1 : 0;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(connected(), kHeld, kWaitMs);
}

void TestLaunch::anotherUserDoesNotReachTheWindow()
{
    if (!isRoot())
        QSKIP("needs root to launch as the user nobody (setpriv); CI runs the tests as root");
    const QStringList asNobody {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
        QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    for (QDir up(m_dir->path()); up.cdUp();) {
        if (!QFileInfo(up.path()).permission(QFile::ExeOther))
            QSKIP("the temporary folder's parents are closed to other users; set TMPDIR elsewhere");
    }
    // The test's folder opens for others to enter and read, so nobody reaches its files.
    QVERIFY(QFile::setPermissions(m_dir->path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
            | QFile::ExeOther));
    const QString theirs = image(QStringLiteral("theirs.png"));
    // Copies nobody can run wherever the build is (a checkout under /root is closed to others).
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkdir(bin));
    const QString program = bin + QStringLiteral("/quorbel");
    const QString localSend = bin + QStringLiteral("/quorbel_localsend");
    QVERIFY(QFile::copy(QStringLiteral(QUORBEL_PROGRAM), program));
    QVERIFY(QFile::copy(QStringLiteral(QUORBEL_LOCALSEND), localSend));
    const QString ours = image(QStringLiteral("ours.png"));
    // Under umask 000 the socket is everyone's unless the server restricts it itself.
    const mode_t savedMask = ::umask(0);
    auto main = window({}, 0);
    ::umask(savedMask);
    QVERIFY2(main, "the first window shows its rows and listens");
    const QString server = SingleInstance::serverNameIn(m_runtime);

    // nobody's own launch, in nobody's runtime directory, opens nobody's own window.
    const QString nobodyRuntime = m_dir->filePath(QStringLiteral("nobody-runtime"));
    QVERIFY(QDir().mkdir(nobodyRuntime));
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), nobodyRuntime});
    QVERIFY(chown.waitForFinished() && chown.exitCode() == 0);
    QVERIFY(QFile::setPermissions(
        nobodyRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Launch theirLaunch(nobodyRuntime, {theirs}, m_dir->path(), asNobody + QStringList {program});
    QTRY_COMPARE_WITH_TIMEOUT(theirLaunch.rows(), QStringList {theirs}, kWaitMs);

    // Even aimed at this user's server by its path, with the folder open for passing through,
    // the socket itself lets no one else connect.
    QVERIFY(QFile::setPermissions(
        m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    QProcess send;
    send.start(asNobody.first(), asNobody.mid(1) + QStringList {localSend, server, theirs});
    QVERIFY(send.waitForFinished(kWaitMs));
    QCOMPARE(send.exitCode(), 1);
    // The same helper as this user does reach it: the refusal was the other user's.
    QProcess ownSend;
    ownSend.start(QStringLiteral(QUORBEL_LOCALSEND), {server, ours});
    QVERIFY(ownSend.waitForFinished(kWaitMs));
    QCOMPARE(ownSend.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(main->rows().contains(ours), "this user's own hand-off", kWaitMs);
    QCOMPARE(main->rows(), QStringList {ours});
}

void TestLaunch::handedOverFilesBringTheWindowToTheFront()
{
    // In this process: the window and its server, reached from a launch on another thread.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    SingleInstance instance;
    QCOMPARE(instance.start({}), SingleInstance::Role::Serving);
    MabrexPic window;
    WindowHandoff::receive(instance, window);
    window.show();
    QWidget other;
    other.show();
    other.activateWindow();
    window.showMinimized();
    QTRY_VERIFY(other.isActiveWindow());
    QVERIFY(window.isMinimized());

    const QString file = image(QStringLiteral("front.png"));
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> second(QThread::create([&role, file] {
        SingleInstance later;
        role = later.start({file});
    }));
    second->start();
    QTRY_VERIFY2(second->isFinished(), "the second launch ends");
    QCOMPARE(role, SingleInstance::Role::HandedOver);
    QTRY_VERIFY2(window.isActiveWindow(), "the window comes to the front");
    QVERIFY(!window.isMinimized());
    QTRY_COMPARE(window.findChild<QTableWidget *>()->rowCount(), 1);
    QCOMPARE(window.findChild<QTableWidget *>()->item(0, 2)->text(), file);
}

void TestLaunch::historyLaunch_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addRow("the history alone") << false;
    QTest::addRow("the history and a file") << true;
}

void TestLaunch::historyLaunch()
{
    QFETCH(bool, withFile);
    const QString first = image(QStringLiteral("first.png"));
    const QString later = image(QStringLiteral("later.png"));
    auto main = window({first}, 1);
    QVERIFY2(main, "the first window shows its rows and listens");

    // The open window's process opens its history window; this launch opens nothing.
    auto history
        = launch(withFile ? QStringList({"--history", later}) : QStringList({"--history"}));
    QCOMPARE(history->finishedStatus(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(
        main->lines().contains(kHistoryOpened), "the window's process opened its history", kWaitMs);
    QVERIFY(main->lines().contains(kHistoryAsked));
    QVERIFY(!history->lines().contains(kHistoryOpened));
    const QStringList rows = withFile ? QStringList({first, later}) : QStringList({first});
    QTRY_COMPARE_WITH_TIMEOUT(main->rows(), rows, kWaitMs);

    // Asked again, the one history window comes to the front: none is opened beside it.
    auto again = launch({"--history"});
    QCOMPARE(again->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(main->lines().count(kHistoryAsked), 2, kWaitMs);
    QCOMPARE(main->lines().count(kHistoryOpened), 1);
}

void TestLaunch::historyWindowTakesLaterLaunches()
{
    // The history alone is a window later launches reach, as the main window is.
    auto history = launch({"--history"});
    const QString server = SingleInstance::serverNameIn(m_runtime);
    QTRY_VERIFY2_WITH_TIMEOUT(history->lines().contains(kHistoryOpened) && QFile::exists(server),
        "the history window opened and listens", kWaitMs);
    QVERIFY(history->rows().isEmpty());
    const QString file = image(QStringLiteral("a.png"));
    auto later = launch({file});
    QCOMPARE(later->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(history->rows(), QStringList({file}), kWaitMs);
    QVERIFY(history->running());
}

void TestLaunch::historyAloneEndsOnSigterm()
{
    auto history = launch({"--history"});
    const QString server = SingleInstance::serverNameIn(m_runtime);
    QTRY_VERIFY2_WITH_TIMEOUT(history->lines().contains(kHistoryOpened) && QFile::exists(server),
        "the history window opened and listens", kWaitMs);
    // The signal closes the hidden main window, and the history window with it.
    history->process().terminate();
    QCOMPARE(history->finishedStatus(), 0);
}

QUORBEL_TEST_MAIN(TestLaunch)
#include "tst_launch.moc"
