/*
 * Starts a program under test, collects its output and tells how it ended. The waits go through
 * pump(), which moves what has arrived into m_out and m_err; conditions and accessors read these
 * buffers, so output shows up only once a wait has run. Standard error comes from QProcess's pipe
 * or, after setStderrTerminal(), from the master side of a pseudo-terminal. Environment and
 * terminal must be set before start(), which also closes the child's input. The buffers are not
 * cleared, so a second start() would add to the first one's output.
 */
#include "cliprocess.h"

#include "userdata.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#ifndef QUORBEL_UPLOAD_BIN
#error "QUORBEL_UPLOAD_BIN must name the quorbel-upload executable (set by tests/clitests.cmake)"
#endif
#ifndef QUORBEL_UPLOAD_TEST_BIN
#error "QUORBEL_UPLOAD_TEST_BIN must name its test build (set by tests/clitests.cmake)"
#endif
#ifndef QUORBEL_TEST_CERTS
#error "QUORBEL_TEST_CERTS must name the directory scripts/make-certs filled"
#endif

namespace {

constexpr int kPumpMs = 20;

QStringList splitLines(const QByteArray &bytes)
{
    // Two finished lines split into three strings, the last of them empty and dropped here. An
    // unfinished last line is kept, and no input gives no lines.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

CliProcess::CliProcess(const QString &program) : m_program(program)
{
    m_process.setProcessEnvironment(environment());
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    if (m_terminal >= 0)
        close(m_terminal);
}

QString CliProcess::productBinary()
{
    return QStringLiteral(QUORBEL_UPLOAD_BIN);
}

QString CliProcess::testBinary()
{
    return QStringLiteral(QUORBEL_UPLOAD_TEST_BIN);
}

QStringList CliProcess::proxyVariables()
{
    return {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
        QStringLiteral("https_proxy"), QStringLiteral("HTTPS_PROXY"), QStringLiteral("all_proxy"),
        QStringLiteral("ALL_PROXY"), QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY")};
}

QProcessEnvironment CliProcess::environment(int relayPort)
{
    // Called before the environment is read, so that any change it makes there reaches the child.
    keepUserDataAside();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : proxyVariables())
        env.remove(name);
    if (relayPort > 0) {
        env.insert(QStringLiteral("QUORBEL_TEST_RELAY_PORT"), QString::number(relayPort));
        env.insert(QStringLiteral("QUORBEL_TEST_RELAY_CA"),
            QStringLiteral(QUORBEL_TEST_CERTS) + QStringLiteral("/ca.pem"));
    }
    return env;
}

void CliProcess::setEnvironment(const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
}

bool CliProcess::setStderrTerminal()
{
    m_terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_terminal < 0 || grantpt(m_terminal) != 0 || unlockpt(m_terminal) != 0)
        return false;
    const char *name = ptsname(m_terminal);
    if (!name)
        return false;
    // Without this the read loop in pump() would block as soon as the terminal had nothing more to
    // give.
    fcntl(m_terminal, F_SETFL, fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
    m_process.setStandardErrorFile(QString::fromLocal8Bit(name));
    return true;
}

bool CliProcess::start(const QStringList &arguments, const QByteArray &stdinBytes)
{
    m_process.start(m_program, arguments);
    if (!m_process.waitForStarted(10000)) {
        qWarning("CliProcess: cannot start %s: %s", qPrintable(m_program),
            qPrintable(m_process.errorString()));
        return false;
    }
    if (!stdinBytes.isEmpty())
        m_process.write(stdinBytes);
    // Takes effect once the bytes are written, so a child that reads its input to the end does not
    // wait.
    m_process.closeWriteChannel();
    return true;
}

bool CliProcess::run(const QStringList &arguments, const QByteArray &stdinBytes, int limitMs)
{
    return start(arguments, stdinBytes) && waitForFinished(limitMs);
}

void CliProcess::pump(int waitMs)
{
    // Also lets QProcess notice the child's end, as no event loop runs during a wait. It returns
    // early when standard output arrives.
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(waitMs);
    m_out += m_process.readAllStandardOutput();
    if (m_terminal < 0) {
        m_err += m_process.readAllStandardError();
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_terminal, buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: nothing now; EIO: no writer left
        m_err.append(buffer, int(n));
    }
}

bool CliProcess::waitForFinished(int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_process.state() != QProcess::NotRunning && timer.elapsed() < limitMs)
        pump(kPumpMs);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
        // Keeps what was written before the kill, so the test can still look at it.
        pump(0);
        return false;
    }
    pump(0);
    return true;
}

bool CliProcess::waitFor(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && isRunning() && timer.elapsed() < limitMs)
        pump(kPumpMs);
    // Text written just before the process ended may still be unread, so it is fetched and the
    // condition asked once more.
    pump(0);
    return condition();
}

bool CliProcess::waitForStderr(const QByteArray &text, int limitMs)
{
    return waitFor([&] { return m_err.contains(text); }, limitMs);
}

bool CliProcess::waitForStderr(const QRegularExpression &pattern, int limitMs)
{
    // Decodes the whole buffer each time, so a character or match split between two reads is still
    // found.
    return waitFor([&] { return QString::fromUtf8(m_err).contains(pattern); }, limitMs);
}

bool CliProcess::waitForStdoutLines(int count, int limitMs)
{
    return waitFor([&] { return m_out.count('\n') >= count; }, limitMs);
}

bool CliProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

void CliProcess::sendSignal(int signal)
{
    // processId() is 0 once the process has ended, and kill() with 0 would signal the test's own
    // process group.
    if (isRunning())
        ::kill(pid_t(m_process.processId()), signal);
}

int CliProcess::exitCode() const
{
    if (isRunning() || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QStringList CliProcess::outLines() const
{
    return splitLines(m_out);
}

QStringList CliProcess::errLines() const
{
    return splitLines(m_err);
}
