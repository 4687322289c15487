#include "proxyprocess.h"

#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#ifndef QUORBEL_INTERCEPT_PROXY_BIN
#error "QUORBEL_INTERCEPT_PROXY_BIN must name the interceptproxy helper (tests/clitests.cmake)"
#endif
#ifndef QUORBEL_TEST_CERTS
#error "QUORBEL_TEST_CERTS must name the directory scripts/make-certs filled"
#endif

namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;
constexpr int kStartAttempts = 3;

// Leaves the pointer null, so a second call, or one before any start, does nothing.
void end(std::unique_ptr<QProcess> &process)
{
    if (process)
        stopProcess(*process, kStopLimitMs);
    process.reset();
}

} // namespace

ProxyProcess::ProxyProcess() = default;

ProxyProcess::~ProxyProcess()
{
    stop();
}

bool ProxyProcess::start(int connectPort, const QString &user, const QString &password)
{
    if (!m_dir.isValid())
        return false;
    // The port is free when chosen, but another process may take it first: try again then.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = unusedLoopbackPort();
        QFile config(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        config.write(QStringLiteral("Port %1\n"
                                    "Listen 127.0.0.1\n"
                                    "Timeout 30\n"
                                    "LogFile \"%2\"\n"
                                    "LogLevel Info\n"
                                    "MaxClients 16\n"
                                    "Allow 127.0.0.1\n"
                                    "ConnectPort %3\n")
                         .arg(m_port)
                         .arg(m_dir.filePath(QStringLiteral("tinyproxy.log")))
                         .arg(connectPort)
                         .toUtf8());
        if (!user.isEmpty())
            config.write(QStringLiteral("BasicAuth %1 %2\n").arg(user, password).toUtf8());
        // Closing flushes the configuration to disk before tinyproxy reads it. With -d the program
        // stays in the foreground, so the QProcess is the proxy itself and can stop it.
        config.close();

        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->start(QStringLiteral("tinyproxy"),
            {QStringLiteral("-d"), QStringLiteral("-c"), config.fileName()});
        // A program that cannot be started at all is not tried again, as another port would not
        // help.
        if (!m_process->waitForStarted(kStartLimitMs)) {
            qWarning("ProxyProcess: cannot start tinyproxy: %s (scripts/setup installs it)",
                qPrintable(m_process->errorString()));
            m_process.reset();
            return false;
        }
        if (waitUntilListening(*m_process, m_port, kStartLimitMs))
            return true;
        qWarning("ProxyProcess: tinyproxy did not listen on %d; its log:\n%s", m_port,
            qPrintable(log()));
        end(m_process);
    }
    return false;
}

void ProxyProcess::stop()
{
    end(m_process);
}

QString ProxyProcess::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString ProxyProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("tinyproxy.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Targets come in log order, repeats included: "Request (file descriptor 7): CONNECT
// localhost:8443 HTTP/1.1" gives localhost:8443.
QStringList ProxyProcess::connects() const
{
    static const QRegularExpression request(
        QStringLiteral("Request \\(file descriptor \\d+\\): CONNECT (\\S+) HTTP/"));
    QStringList targets;
    auto matches = request.globalMatch(log());
    while (matches.hasNext())
        targets << matches.next().captured(1);
    return targets;
}

InterceptProxyProcess::InterceptProxyProcess() = default;

InterceptProxyProcess::~InterceptProxyProcess()
{
    end(m_process);
}

bool InterceptProxyProcess::start(const QString &certBase)
{
    const QString certs = QStringLiteral(QUORBEL_TEST_CERTS) + QLatin1Char('/');
    m_process = std::make_unique<QProcess>();
    // Standard output is kept for the port and the events; only error output goes through to the
    // test's own.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(QUORBEL_INTERCEPT_PROXY_BIN),
        {certs + certBase + QStringLiteral(".pem"), certs + certBase + QStringLiteral(".key")});
    static const QRegularExpression listening(QStringLiteral("^listening on (\\d+)$"));
    QElapsedTimer timer;
    timer.start();
    // A complete line may already be buffered when no new data comes, hence the second condition.
    // Each wait can use the full limit, so the check of the elapsed time is what stops a helper
    // that keeps printing other lines; in all this can take nearly twice the limit.
    while (m_process->waitForReadyRead(kStartLimitMs) || m_process->canReadLine()) {
        while (m_process->canReadLine()) {
            const auto m = listening.match(QString::fromUtf8(m_process->readLine()).trimmed());
            if (m.hasMatch()) {
                m_port = m.captured(1).toInt();
                return true;
            }
        }
        if (timer.elapsed() > kStartLimitMs)
            break;
    }
    qWarning("InterceptProxyProcess: the helper did not start listening");
    end(m_process);
    return false;
}

QString InterceptProxyProcess::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList InterceptProxyProcess::events()
{
    if (m_process) {
        // A wait of 0 ms picks up what the pipe holds without blocking or needing an event loop.
        // An unfinished line stays for the next call, and m_events only grows, so each call
        // returns everything gathered so far.
        m_process->waitForReadyRead(0);
        while (m_process->canReadLine())
            m_events << QString::fromUtf8(m_process->readLine()).trimmed();
    }
    return m_events;
}
