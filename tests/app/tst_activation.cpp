// The window comes forward as a desktop sees it: the running `quorbel` under a real Wayland
// compositor (Debian's mutter, headless, in a D-Bus session of its own) and on a virtual X
// display (Xvfb) with a real window manager (openbox), every launch a process of the program.
// What the window asks of the desktop is read from its side: Wayland's protocol trace
// (WAYLAND_DEBUG) and the X messages a watcher beside the window manager sees.
#include "singleinstance.h"
#include "support/testimages.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

// Must match the start of the line the program prints for an added row; what follows it is taken
// as the path.
const QString kRowLine = QStringLiteral("你选择的文件为: ");
const QString kDroppedLine = QStringLiteral("丢弃另一个启动的连接: 消息格式不对");
// Serves both as the name of the compositor's socket in the runtime directory and as the
// WAYLAND_DISPLAY of the launches, so the two always agree.
const QString kWaylandDisplay = QStringLiteral("wl-quorbel-test");
// The bound of a single wait, not of a whole test; the polling loops end as soon as their
// condition holds.
constexpr int kWaitMs = 20000;

// Leads a process group of its own, so that ending it ends what it started (dbus-run-session's
// bus and compositor).
class GroupLeader : public QProcess
{
protected:
    // Runs in the child between fork and exec. With both arguments 0, the child's group ID becomes
    // its own pid, which is why ~Child() can signal the whole group as minus that pid.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// A child process with all it wrote kept.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        // A program that could not be started is not reported here: running() is then false, and
        // failure() has the reason.
        m_process.waitForStarted();
    }
    ~Child()
    {
        // The state check matters beyond saving work: without a process processId() is 0, and
        // kill(0, ...) would signal the test's own group. A group gets five seconds to end on
        // SIGTERM before SIGKILL.
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(5000)) {
                ::kill(-pid_t(m_process.processId()), SIGKILL);
                m_process.waitForFinished();
            }
        }
    }

    QString out()
    {
        // Bytes are collected and decoded as a whole each time, so a UTF-8 character split between
        // two reads still comes out right. It also lets callers search the full output again on
        // every poll.
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out);
    }
    QString err()
    {
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    // The last element is whatever follows the last newline: empty after a finished line, or the
    // part of a line that has arrived so far. "ready\n" gives two elements, "ready" and "".
    QStringList outLines() { return out().split(QLatin1Char('\n')); }
    QStringList rows()
    {
        QStringList paths;
        for (const QString &line : outLines()) {
            if (line.startsWith(kRowLine))
                paths << line.mid(kRowLine.size());
        }
        return paths;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QString failure() const
    {
        return m_process.errorString() + QStringLiteral(", status %1").arg(m_process.exitCode());
    }
    int finishedStatus()
    {
        // -1 covers a process still running after the wait as well as one that crashed. Call this
        // before the event loop has seen the process end: waitForFinished() returns false for one
        // already known to be finished, which would read as -1 too.
        if (!m_process.waitForFinished(kWaitMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    qint64 pid() const { return m_process.processId(); }
    void write(const QByteArray &line) { m_process.write(line + '\n'); }

private:
    GroupLeader m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// The window's Wayland trace: the wl_surface of its first toplevel, and what it sent.
QString toplevelSurface(const QString &trace)
{
    // "->" marks a request the client sent; events from the compositor have no arrow in the trace.
    static const QRegularExpression xdgSurface(QStringLiteral(
        "-> xdg_wm_base@\\d+\\.get_xdg_surface\\(new id xdg_surface@(\\d+), wl_surface@(\\d+)\\)"));
    static const QRegularExpression toplevel(
        QStringLiteral("-> xdg_surface@(\\d+)\\.get_toplevel\\("));
    const QRegularExpressionMatch top = toplevel.match(trace);
    if (!top.hasMatch())
        return QString();
    for (auto it = xdgSurface.globalMatch(trace); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == top.captured(1) && m.capturedStart() < top.capturedStart())
            return QStringLiteral("wl_surface@") + m.captured(2);
    }
    return QString();
}

// Gives one "token surface" string per activate request, in the order sent, such as "second-token
// wl_surface@18". Tests index into this list, so the order is part of what they check.
QStringList activations(const QString &trace)
{
    static const QRegularExpression activate(QStringLiteral(
        "-> xdg_activation_v1@\\d+\\.activate\\(\"([^\"]*)\", (wl_surface@\\d+)\\)"));
    QStringList found;
    for (auto it = activate.globalMatch(trace); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        found << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    return found;
}

} // namespace

class TestActivation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void waylandWindowActivatesWithTheLaunchToken();
    void waylandWindowWithoutTokenUsesItsOwn();
    void waylandMalformedTokenIsRefused();
    void waylandWithoutActivationKeepsRunning();
    void x11WindowEndsStartupAndActivatesWithItsTime();

private:
    QString image(const QString &name);
    QProcessEnvironment environment() const;
    enum class Compositor { Mutter, Weston };
    bool startCompositor(Compositor compositor);
    std::unique_ptr<Child> waylandLaunch(const QStringList &arguments, const QByteArray &token);
    std::unique_ptr<Child> waylandWindow(
        const QByteArray &token = QByteArray(), Compositor compositor = Compositor::Mutter);
    QString ask(const QByteArray &command, const QString &answerPrefix);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
    // The compositor or X server and what runs beside it, ended after each test's windows.
    std::unique_ptr<Child> m_desktop;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<Child> m_watch;
    QString m_display;
};

void TestActivation::init()
{
    // A new directory for each test keeps sockets and settings of one test from being found by the
    // next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(m_runtime));
    QVERIFY(
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestActivation::cleanup()
{
    // Clients of the display end before the display itself, and the directory goes last because
    // the sockets of these processes lie in it.
    m_watch.reset();
    m_windowManager.reset();
    m_desktop.reset();
    m_dir.reset();
}

QString TestActivation::image(const QString &name)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(pngSignature());
    return path;
}

// The test's own runtime directory and none of the tokens the test itself was started with.
QProcessEnvironment TestActivation::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(
        QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    // Without these removals a launch could reach the desktop or the session bus of whoever runs
    // the tests. Each caller then sets just the display variables its own launch needs.
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "WAYLAND_DISPLAY",
             "DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

bool TestActivation::startCompositor(Compositor compositor)
{
    if (compositor == Compositor::Mutter) {
        // dbus-run-session gives mutter a session bus and stays its parent, so `m_desktop` is the
        // wrapper's process; mutter itself is reached through the process group when the test
        // ends.
        m_desktop = std::make_unique<Child>(QStringLiteral("dbus-run-session"),
            QStringList {QStringLiteral("--"), QStringLiteral("mutter"),
                QStringLiteral("--headless"), QStringLiteral("--wayland"),
                QStringLiteral("--no-x11"), QStringLiteral("--virtual-monitor"),
                QStringLiteral("1280x800"), QStringLiteral("--wayland-display"), kWaylandDisplay},
            environment());
    } else {
        m_desktop = std::make_unique<Child>(QStringLiteral("weston"),
            QStringList {QStringLiteral("--backend=headless-backend.so"),
                QStringLiteral("--socket=") + kWaylandDisplay, QStringLiteral("--idle-time=0")},
            environment());
    }
    // The socket file appearing is the sign that the compositor is up. The loop also stops when
    // the process has ended, so a machine without the program does not wait the full 20 seconds.
    const QString socket = QDir(m_runtime).filePath(kWaylandDisplay);
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired() && m_desktop->running() && !QFile::exists(socket))
        QTest::qWait(50);
    return QFile::exists(socket);
}

std::unique_ptr<Child> TestActivation::waylandLaunch(
    const QStringList &arguments, const QByteArray &token)
{
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), kWaylandDisplay);
    // Makes libwayland write the client's protocol trace to standard error, which is where
    // toplevelSurface() and activations() get their text, through err().
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
    // Null and empty differ here: a null token leaves the variable unset, while an empty one that
    // is not null would set it to an empty value.
    if (!token.isNull())
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(token));
    return std::make_unique<Child>(QStringLiteral(QUORBEL_PROGRAM), arguments, environment);
}

// The first window, once it listens for launches and has its toplevel.
std::unique_ptr<Child> TestActivation::waylandWindow(const QByteArray &token, Compositor compositor)
{
    if (!startCompositor(compositor)) {
        // The reason is read before the reset, which destroys the process and the output kept with
        // it.
        const QString why = m_desktop->failure() + QLatin1Char(' ') + m_desktop->err();
        m_desktop.reset();
        const QString name = compositor == Compositor::Mutter ? QStringLiteral("mutter")
                                                              : QStringLiteral("weston");
        // QSKIP and QFAIL contain a plain `return;`, which does not compile in a function that
        // returns a pointer, so the functions behind them are called directly. They do not stop
        // the caller: every test must return by itself on a null window.
        QTest::qSkip(qPrintable(name
                         + QStringLiteral(" did not start as a headless Wayland compositor here: ")
                         + why.right(2000)),
            __FILE__, __LINE__);
        return nullptr;
    }
    auto window = waylandLaunch({}, token);
    const QString server = SingleInstance::serverNameIn(m_runtime);
    QDeadlineTimer deadline(kWaitMs);
    // Both conditions are needed. Without the server's socket a second launch would find no window
    // to hand its files to, and without the toplevel there would be no surface to compare
    // activations with.
    while (!deadline.hasExpired()
        && (!QFile::exists(server) || toplevelSurface(window->err()).isEmpty()))
        QTest::qWait(20);
    if (!QFile::exists(server) || toplevelSurface(window->err()).isEmpty()) {
        qWarning("%s", qPrintable(window->err().right(4000)));
        QTest::qFail(
            "the first window listens and has a toplevel on the compositor", __FILE__, __LINE__);
        return nullptr;
    }
    return window;
}

// Follows one window through three activations, read from its trace as indexes 0, 1 and 2: its own
// launch's token, then that of a launch with a file, then that of a launch without one. All must
// name the same surface.
void TestActivation::waylandWindowActivatesWithTheLaunchToken()
{
    // Qt does not use the first launch's own token; the window does, once shown.
    auto window = waylandWindow("first-launch-token");
    if (!window)
        return;
    const QString surface = toplevelSurface(window->err());
    QTRY_COMPARE_WITH_TIMEOUT(activations(window->err()),
        QStringList {QStringLiteral("first-launch-token ") + surface}, kWaitMs);

    const QString file = image(QStringLiteral("opened.png"));
    const QByteArray token = "launcher-token_TIME4242";
    auto second = waylandLaunch({file}, token);
    QCOMPARE(second->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->rows(), QStringList {file}, kWaitMs);
    // value(1) gives an empty string while the second request has not been sent, so the comparison
    // can be polled without reading past the list's end.
    QTRY_COMPARE_WITH_TIMEOUT(activations(window->err()).value(1),
        QString::fromLatin1(token) + QLatin1Char(' ') + surface, kWaitMs);
    QVERIFY2(!window->err().contains(QStringLiteral("does not support QWindow::requestActivate")),
        "Qt's own request, which Wayland cannot serve, is not made");

    // A launch without files but with a token only brings the window forward.
    auto bare = waylandLaunch({}, "second-token");
    QCOMPARE(bare->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        activations(window->err()).value(2), QStringLiteral("second-token ") + surface, kWaitMs);
    QCOMPARE(activations(window->err()).size(), 3);
    QCOMPARE(window->rows(), QStringList {file});
}

// With no token from either launch, the window has to get one from the compositor. The test
// follows that exchange by its object ID: the request that creates the token object, the `done`
// event that carries the token, and the activation that uses it.
void TestActivation::waylandWindowWithoutTokenUsesItsOwn()
{
    auto window = waylandWindow();
    if (!window)
        return;
    const QString surface = toplevelSurface(window->err());

    auto second = waylandLaunch({image(QStringLiteral("plain.png"))}, QByteArray());
    QCOMPARE(second->finishedStatus(), 0);
    // The token the compositor made for the window's request is the one it activates with.
    static const QRegularExpression request(
        QStringLiteral("-> xdg_activation_v1@\\d+\\.get_activation_token\\(new id "
                       "xdg_activation_token_v1@(\\d+)\\)"));
    QRegularExpressionMatch asked;
    // The assignment sits inside the polled expression because the macro evaluates it again on
    // each try, with a fresh trace; the match that ended the wait is then used below.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (asked = request.match(window->err())).hasMatch(), "the window asks for a token", kWaitMs);
    // For a captured 31 this is "xdg_activation_token_v1@31". The checks below look for exactly
    // this object, so requests on another token object cannot satisfy them.
    const QString object = QStringLiteral("xdg_activation_token_v1@") + asked.captured(1);
    const QRegularExpression done(QRegularExpression::escape(object) + "\\.done\\(\"([^\"]+)\"\\)");
    QRegularExpressionMatch given;
    QTRY_VERIFY2_WITH_TIMEOUT((given = done.match(window->err())).hasMatch(),
        "the compositor gives the window a token", kWaitMs);
    // Taken after `done` has arrived, so the surface and serial, which the client sends before it
    // commits the token request, are already in the trace.
    const QString trace = window->err();
    QVERIFY2(trace.contains(object + QStringLiteral(".set_surface(") + surface + ')'),
        "asked for the window's own surface");
    QVERIFY2(QRegularExpression(
                 QRegularExpression::escape(object) + "\\.set_serial\\(\\d+, wl_seat@\\d+\\)")
                 .match(trace)
                 .hasMatch(),
        "with the last input serial of its seat");
    // Comparing the whole list also proves that nothing else was activated up to this point.
    QTRY_COMPARE_WITH_TIMEOUT(activations(window->err()),
        QStringList {given.captured(1) + QLatin1Char(' ') + surface}, kWaitMs);
}

void TestActivation::waylandMalformedTokenIsRefused()
{
    auto window = waylandWindow();
    if (!window)
        return;
    const QString file = image(QStringLiteral("refused.png"));

    // A control character in the token: the window takes nothing from that message.
    auto second = waylandLaunch({file}, "bad\x01token");
    // This wait comes first for the sake of the checks that nothing happened: once the drop line
    // and the other window's row are there, an empty list means refused rather than not yet
    // processed.
    QTRY_VERIFY2_WITH_TIMEOUT(window->outLines().contains(kDroppedLine),
        "the window drops the malformed message", kWaitMs);
    // As for any refused hand-off, the launch opens its own window with its file.
    QTRY_COMPARE_WITH_TIMEOUT(second->rows(), QStringList {file}, kWaitMs);
    // A launch that had handed its file over would have ended with status 0; still running means
    // it kept the work for itself.
    QVERIFY(second->running());
    QVERIFY2(!toplevelSurface(second->err()).isEmpty(), "a window of its own");
    QVERIFY(window->rows().isEmpty());
    QVERIFY2(activations(window->err()).isEmpty(), "the running window was not activated");
    QVERIFY2(activations(second->err()).isEmpty(), "nor its own window with that token");
}

void TestActivation::waylandWithoutActivationKeepsRunning()
{
    // Debian 12's weston offers no xdg_activation_v1: nothing to ask, and nothing may break.
    auto window = waylandWindow("first-launch-token", Compositor::Weston);
    if (!window)
        return;
    // The registry event that announces an interface writes its name in quotes. On a compositor
    // that does offer activation the test fails here instead of passing without having tested the
    // case.
    QVERIFY2(!window->err().contains(QStringLiteral("\"xdg_activation_v1\"")),
        "this compositor really has no activation");
    const QString file = image(QStringLiteral("weston.png"));
    auto second = waylandLaunch({file}, "launcher-token");
    QCOMPARE(second->finishedStatus(), 0);
    auto bare = waylandLaunch({}, QByteArray());
    QCOMPARE(bare->finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->rows(), QStringList {file}, kWaitMs);
    // The name without quotes or version covers more than the check above: any request or event of
    // the activation protocol in the trace would fail it.
    QVERIFY2(!window->err().contains(QStringLiteral("xdg_activation")), "nothing sent for it");
    QVERIFY(window->running());
}

// Asks the X watcher something and gives its answer.
QString TestActivation::ask(const QByteArray &command, const QString &answerPrefix)
{
    // The last element counted here is the unfinished line, which the next output fills, so the
    // search starts at `before - 1`. With "ready\n" there are two elements; after "wm yes\n"
    // arrives, mid(1) begins at "wm yes". Older answers with the same prefix are left out.
    const int before = m_watch->outLines().size();
    m_watch->write(command);
    QDeadlineTimer deadline(kWaitMs);
    for (;;) {
        const QStringList lines = m_watch->outLines().mid(before - 1);
        for (const QString &line : lines) {
            if (line.startsWith(answerPrefix))
                return line.mid(answerPrefix.size());
        }
        // Tested after the lines have been searched, so an answer that came just before the
        // deadline or the watcher's end still counts. An empty result stands for no answer.
        if (deadline.hasExpired() || !m_watch->running())
            return QString();
        QTest::qWait(20);
    }
}

// The order of the setup carries the test: X server, watcher, window manager, then the window,
// which is minimized before the second launch. Only then do the later "mapped" and "active"
// answers show that the launch brought it back.
void TestActivation::x11WindowEndsStartupAndActivatesWithItsTime()
{
    QProcessEnvironment environment = this->environment();
    m_desktop = std::make_unique<Child>(QStringLiteral("Xvfb"),
        QStringList {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")},
        environment);
    // With -displayfd 1 the server picks a free display and writes its number to standard output.
    // The wait is for the newline, since the digits alone could be incomplete; "99\n" becomes
    // ":99".
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->out().contains('\n') || !m_desktop->running(), kWaitMs);
    if (!m_desktop->out().contains('\n'))
        QSKIP(qPrintable(QStringLiteral("Xvfb did not start: ") + m_desktop->err().right(2000)));
    m_display = QLatin1Char(':') + m_desktop->out().trimmed();
    environment.insert(QStringLiteral("DISPLAY"), m_display);

    m_watch = std::make_unique<Child>(QStringLiteral(QUORBEL_PYTHON),
        QStringList {QStringLiteral(QUORBEL_X11WATCH), QStringLiteral("--display"), m_display,
            QStringLiteral("--lifetime"), QStringLiteral("240")},
        environment);
    // The watcher has to be listening before anything it should report happens, so it is ready
    // before the window manager and the program start.
    QTRY_VERIFY2_WITH_TIMEOUT(m_watch->outLines().contains(QStringLiteral("ready")),
        qPrintable(QStringLiteral("the watcher is ready: ") + m_watch->err()), kWaitMs);
    m_windowManager = std::make_unique<Child>(
        QStringLiteral("openbox"), QStringList {QStringLiteral("--sm-disable")}, environment);
    QTRY_COMPARE_WITH_TIMEOUT(ask("wm", QStringLiteral("wm ")), QStringLiteral("yes"), kWaitMs);

    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Child window(QStringLiteral(QUORBEL_PROGRAM), {}, environment);
    const QString pid = QString::number(window.pid());
    QString id;
    // The process ID ties the answer to this launch. Until an answer begins with "0x" the question
    // is asked again, and the ID found is used in the commands that follow.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (id = ask("find " + pid.toLatin1(), QStringLiteral("window "))).startsWith("0x"),
        "the window manager manages the window", kWaitMs);
    // A managed window does not yet mean that the program listens; a launch that came too early
    // would open a window of its own.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SingleInstance::serverNameIn(m_runtime)), kWaitMs);

    // Minimized as a user would, through the window manager.
    QCOMPARE(ask("iconify " + id.toLatin1(), QStringLiteral("iconify ")), QStringLiteral("sent"));
    // Sending the request is not enough: the launch must wait until the window is really unmapped,
    // or the "yes" expected at the end could be the state from before.
    QTRY_COMPARE_WITH_TIMEOUT(
        ask("mapped " + id.toLatin1(), QStringLiteral("mapped ")), QStringLiteral("no"), kWaitMs);

    // A launcher's ID carries the time of the click; GNOME's hold the program's name, spaces and
    // all.
    const QString time = ask("time", QStringLiteral("time "));
    // Also catches a missing answer, because toULongLong() gives 0 for an empty or unreadable
    // string.
    QVERIFY(time.toULongLong() > 0);
    // With a time of 123456 the ID ends in "_TIME123456", and the activation expected below is
    // "activate", the window's ID, 1 and 123456. The 4242 earlier in the ID must not be taken for
    // the time.
    const QString startupId = QStringLiteral("gnome-shell/Quorbel 图床/4242-0-test_TIME") + time;
    // A copy, so that the startup ID belongs to the second launch alone; the first window was
    // started without one.
    QProcessEnvironment launchEnvironment = environment;
    launchEnvironment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupId);
    const QString file = image(QStringLiteral("x11.png"));
    Child second(QStringLiteral(QUORBEL_PROGRAM), {file}, launchEnvironment);
    QCOMPARE(second.finishedStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.rows(), QStringList {file}, kWaitMs);

    // The message's own quoting, as the startup notification protocol writes a value.
    const QRegularExpression removal(QStringLiteral("^startup remove: +ID=\"")
        + QRegularExpression::escape(startupId) + QStringLiteral("\"\\s*$"));
    QTRY_VERIFY2_WITH_TIMEOUT(!m_watch->outLines().filter(removal).isEmpty(),
        qPrintable(QStringLiteral("the startup notification of that ID ends: ") + m_watch->out()),
        kWaitMs);
    // Source 1: an application's own request, with the time focus-stealing prevention compares.
    QTRY_VERIFY2_WITH_TIMEOUT(
        m_watch->outLines().contains(QStringLiteral("activate %1 1 %2").arg(id, time)),
        qPrintable(
            QStringLiteral("a _NET_ACTIVE_WINDOW request with the ID's time: ") + m_watch->out()),
        kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        ask("mapped " + id.toLatin1(), QStringLiteral("mapped ")), QStringLiteral("yes"), kWaitMs);
    // Being mapped again is not yet being in front, so the active window is asked for separately.
    QTRY_COMPARE_WITH_TIMEOUT(ask("active", QStringLiteral("active ")), id, kWaitMs);
}

// Q_OBJECT in a .cpp file needs the generated meta-object code in the same translation unit, hence
// the include that follows.
QTEST_MAIN(TestActivation)
#include "tst_activation.moc"
