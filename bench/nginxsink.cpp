/*
 * Runs nginx as a child process on loopback and reports what it received and what that cost.
 * start() writes a configuration, launches nginx and waits until it listens; clients then connect
 * through endpoint(). Results come from two places: counters() reads /proc and needs the process
 * running, while requests() reads the access log, which outlives stop() because the temporary
 * directory lasts as long as the object. Read counters() before stopping.
 */
#include "nginxsink.h"

#include "loopbackport.h"
#include "serverprocess.h"
#include "upload/relayprotocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <unistd.h> // sysconf: the sink's CPU time is read from /proc

#include <cstdio>

const char NginxSink::kLink[] = "https://localhost/i/x.png";
// The URL must stay equal to kLink. The text goes into a single-quoted nginx string, so it must
// hold no single quote, and a dollar sign would start a variable.
const char NginxSink::kReply[]
    = "{\"msg\":\"success\",\"data\":{\"url\":{\"ali\":\"https://localhost/i/x.png\"}}}";

namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;
constexpr int kStartAttempts = 3;

// `return` sends the reply at once and still reads the body to its end before the
// connection takes its next request: what a sink must do, with no buffering or temporary file.
const char kConfig[] = R"(daemon off;
master_process off;
worker_processes 1;
error_log %1/error.log warn;
pid %1/nginx.pid;
events { worker_connections 64; }
http {
    log_format sink '$connection $status $content_length';
    access_log %1/access.log sink;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    server {
        listen 127.0.0.1:%2 ssl;
        ssl_certificate %3/localhost.pem;
        ssl_certificate_key %3/localhost.key;
        location = %5 {
            client_max_body_size 0;
            default_type application/json;
            return 200 '%4';
        }
    }
}
)";

QString nginxBinary()
{
    // /usr/sbin is often absent from an ordinary user's PATH, so this location is tried before the
    // bare name.
    const QString debian = QStringLiteral("/usr/sbin/nginx");
    return QFile::exists(debian) ? debian : QStringLiteral("nginx");
}

} // namespace

NginxSink::NginxSink(const QString &certsDir)
    : m_certsDir(certsDir), m_dir(QDir::tempPath() + QStringLiteral("/quorbel-nginxsink-XXXXXX"))
{ }

NginxSink::~NginxSink()
{
    // Runs before the members are destroyed, so nginx is stopped before m_dir removes the
    // directory it writes to.
    stop();
}

bool NginxSink::start()
{
    if (!m_dir.isValid())
        return false;
    // The port is chosen before nginx binds it, and another process may take it in between, so
    // each attempt picks again.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = unusedLoopbackPort();
        QFile config(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Each arg() call fills the lowest marker left: the directory for every %1, then the port
        // for %2. The last call fills %3 to %5 in one pass, so a percent sign in one of those
        // values is not taken for a marker.
        config.write(QString::fromLatin1(kConfig)
                         .arg(m_dir.path())
                         .arg(m_port)
                         .arg(m_certsDir, QString::fromLatin1(kReply),
                             QLatin1String(RelayProtocol::kUploadPath))
                         .toUtf8());
        config.close();
        // Done before the launch, since nginx opens the log as it starts; requests() then counts
        // this run alone.
        QFile::remove(m_dir.filePath(QStringLiteral("access.log")));

        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        // "-e" sets the error log for the time before the configuration is read, when nginx would
        // otherwise use its built-in path.
        m_process->start(nginxBinary(),
            {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), config.fileName(),
                QStringLiteral("-e"), m_dir.filePath(QStringLiteral("error.log"))});
        // A program that cannot be launched fails on every port, so this is not retried.
        if (!m_process->waitForStarted(kStartLimitMs)) {
            std::fprintf(stderr, "cannot start nginx: %s (scripts/setup installs nginx-light)\n",
                qPrintable(m_process->errorString()));
            m_process.reset();
            return false;
        }
        if (waitUntilListening(*m_process, m_port, kStartLimitMs))
            return true;
        QFile log(m_dir.filePath(QStringLiteral("error.log")));
        std::fprintf(stderr, "nginx did not listen on %d: %s\n", m_port,
            log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "");
        stop();
    }
    return false;
}

void NginxSink::stop()
{
    // There is no process before start() or after an earlier stop(), so repeated calls do nothing.
    if (m_process)
        stopProcess(*m_process, kStopLimitMs);
    m_process.reset();
}

QString NginxSink::caFile() const
{
    return QDir(m_certsDir).filePath(QStringLiteral("ca.pem"));
}

RelayEndpoint NginxSink::endpoint() const
{
    RelayEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = m_port;
    QFile ca(caFile());
    if (ca.open(QIODevice::ReadOnly))
        endpoint.pinnedCaPem = ca.readAll();
    return endpoint;
}

NginxSink::Counters NginxSink::counters() const
{
    Counters counters;
    // Without a running process both figures stay 0. With one, its pid covers all the work, as the
    // configuration turns the master process off. Both are totals since launch: subtract two
    // readings to get the cost of one upload.
    if (!m_process || m_process->state() != QProcess::Running)
        return counters;
    const QString proc = QStringLiteral("/proc/%1/").arg(m_process->processId());
    QFile stat(proc + QStringLiteral("stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // After "pid (comm) ": utime and stime are the 12th and 13th fields.
        const QByteArray line = stat.readAll();
        // Searching for the last parenthesis copes with a name that itself contains parentheses or
        // spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            counters.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong())
                / double(sysconf(_SC_CLK_TCK));
    }
    QFile io(proc + QStringLiteral("io"));
    if (io.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("rchar: "))
                counters.bytesRead = line.mid(7).trimmed().toLongLong();
        }
    }
    return counters;
}

QList<NginxSink::Request> NginxSink::requests() const
{
    QList<Request> out;
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A line such as "3 200 5242880" has three fields; the empty piece after the final newline
        // has one and is dropped. A request without a Content-Length is logged as "-", which
        // converts to 0.
        if (fields.size() != 3)
            continue;
        out.append({fields[0].toLongLong(), fields[1].toInt(), fields[2].toLongLong()});
    }
    return out;
}

bool NginxSink::waitForRequests(int count, int limitMs) const
{
    QElapsedTimer timer;
    timer.start();
    // `count` is the total in the log, not the number of new requests: with 10 logged already,
    // waiting for 3 more takes a count of 13.
    while (requests().size() < count && timer.elapsed() < limitMs)
        QThread::msleep(5);
    return requests().size() >= count;
}
