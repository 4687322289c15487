/*
 * Runs the relay as a child process and reads back what it did from its output and its data
 * directory. start() turns the options into arguments, launches the child and learns the port from
 * its standard output. stop(), kill() and waitForExit() each drop the process object, so a later
 * start() builds a new one on the same directory. requests() and fetch() read files only, so they
 * work after the relay has ended too, as long as the fixture lives.
 */
#include "relayprocess.h"

#include "serverprocess.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <signal.h>

#ifndef QUORBEL_RELAY_BIN
#error "QUORBEL_RELAY_BIN must name the quorbel-relay executable (set by tests/CMakeLists.txt)"
#endif
#ifndef QUORBEL_TEST_CERTS
#error "QUORBEL_TEST_CERTS must name the directory scripts/make-certs filled"
#endif

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

} // namespace

RelayProcess::RelayProcess() : RelayProcess(Options()) { }

RelayProcess::RelayProcess(const Options &options) : options_(options)
{
    if (options_.dataDir.isEmpty()) {
        ownDir_ = std::make_unique<QTemporaryDir>(
            QDir::tempPath() + QStringLiteral("/quorbel-relay-XXXXXX"));
        // On failure dataDir_ stays empty, which start() takes as its sign to refuse.
        if (ownDir_->isValid())
            dataDir_ = ownDir_->path();
        else
            qWarning("RelayProcess: cannot make a temporary data directory: %s",
                qPrintable(ownDir_->errorString()));
    } else {
        // Made absolute here, so a later change of working directory does not move it.
        dataDir_ = QDir(options_.dataDir).absolutePath();
    }
}

RelayProcess::~RelayProcess()
{
    stop();
}

QString RelayProcess::relayBinary()
{
    return QStringLiteral(QUORBEL_RELAY_BIN);
}

QString RelayProcess::certsDir()
{
    return QStringLiteral(QUORBEL_TEST_CERTS);
}

bool RelayProcess::isRunning() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

bool RelayProcess::start()
{
    // A second call leaves the running relay and its port alone; a child that has exited is
    // replaced below.
    if (isRunning())
        return true;
    if (dataDir_.isEmpty()) {
        qWarning("RelayProcess: no data directory");
        return false;
    }
    const QString cert = QDir(certsDir()).filePath(options_.certBase + QStringLiteral(".pem"));
    const QString key = QDir(certsDir()).filePath(options_.certBase + QStringLiteral(".key"));
    if (!QFile::exists(cert) || !QFile::exists(key)) {
        qWarning("RelayProcess: missing %s or %s (did scripts/make-certs run?)", qPrintable(cert),
            qPrintable(key));
        return false;
    }

    QStringList args {QStringLiteral("--port"), QString::number(options_.port),
        QStringLiteral("--cert"), cert, QStringLiteral("--key"), key, QStringLiteral("--data-dir"),
        dataDir_};
    if (!options_.misbehave.isEmpty())
        args << QStringLiteral("--misbehave") << options_.misbehave;
    if (!options_.misbehaveMatch.isEmpty())
        args << QStringLiteral("--misbehave-match") << options_.misbehaveMatch;
    if (!options_.refuseMessage.isEmpty())
        args << QStringLiteral("--refuse-message") << options_.refuseMessage;
    if (options_.delayMs > 0)
        args << QStringLiteral("--delay-ms") << QString::number(options_.delayMs);
    if (options_.readRate > 0)
        args << QStringLiteral("--read-rate") << QString::number(options_.readRate);
    // Zero is a real limit and is passed on; only a negative value leaves the relay its default.
    if (options_.maxBody >= 0)
        args << QStringLiteral("--max-body") << QString::number(options_.maxBody);
    if (!options_.linkBase.isEmpty())
        args << QStringLiteral("--link-base") << options_.linkBase;

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(relayBinary(), args);
    if (!process_->waitForStarted(kStartTimeoutMs)) {
        qWarning("RelayProcess: cannot start %s: %s", qPrintable(relayBinary()),
            qPrintable(process_->errorString()));
        process_.reset();
        return false;
    }

    // The line "listening on 40123" gives port 40123; with port 0 in the options this is the only
    // way to learn it.
    static const QRegularExpression listening(QStringLiteral("^listening on (\\d+)\\s*$"));
    QElapsedTimer timer;
    timer.start();
    QByteArray seen;
    while (timer.elapsed() < kStartTimeoutMs) {
        // Only whole lines are taken, so a port number that arrives in two pieces is never cut
        // short.
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine();
            seen += line;
            const auto m = listening.match(QString::fromUtf8(line));
            if (m.hasMatch()) {
                port_ = m.captured(1).toInt();
                return true;
            }
        }
        // Checked after the buffered lines are read, so output that came just before an exit still
        // counts.
        if (process_->state() == QProcess::NotRunning)
            break;
        process_->waitForReadyRead(100);
    }

    if (process_->state() == QProcess::NotRunning) {
        qWarning("RelayProcess: %s %s exited with code %d before listening (its stderr is "
                 "above); stdout: %s",
            qPrintable(relayBinary()), qPrintable(args.join(QLatin1Char(' '))),
            process_->exitCode(), seen.constData());
    } else {
        qWarning("RelayProcess: %s did not report \"listening on\" within %d ms; stdout: %s",
            qPrintable(relayBinary()), kStartTimeoutMs, seen.constData());
    }
    kill();
    return false;
}

// A frozen relay does not act on SIGTERM until it is thawed, so stopping one takes the full 5 s
// and ends in SIGKILL.
void RelayProcess::stop()
{
    if (!process_)
        return;
    // Taken before stopping, since stopProcess() also returns true for a relay that had already
    // ended, and that one's exit status is not reported here.
    const bool wasRunning = process_->state() != QProcess::NotRunning;
    if (!stopProcess(*process_, kStopTimeoutMs)) {
        qWarning("RelayProcess: relay ignored SIGTERM for %d ms; killed it", kStopTimeoutMs);
    } else if (wasRunning
        && (process_->exitStatus() != QProcess::NormalExit || process_->exitCode() != 0)) {
        qWarning("RelayProcess: relay ended with status %d, code %d", int(process_->exitStatus()),
            process_->exitCode());
    }
    process_.reset();
}

void RelayProcess::kill()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        // QProcess::kill() only sends the signal; the wait lets the child be gone before its
        // object is destroyed.
        process_->waitForFinished(kStopTimeoutMs);
    }
    process_.reset();
}

void RelayProcess::signalStop()
{
    if (isRunning())
        process_->terminate();
}

bool RelayProcess::freeze()
{
    // The running check must come first: processId() is 0 without a child, and kill(0, ...) would
    // signal the test's own process group. The leading :: picks the system call over the member
    // kill().
    return isRunning() && ::kill(pid_t(process_->processId()), SIGSTOP) == 0;
}

bool RelayProcess::thaw()
{
    return isRunning() && ::kill(pid_t(process_->processId()), SIGCONT) == 0;
}

bool RelayProcess::waitForExit(int timeoutMs)
{
    if (!process_)
        return false;
    // waitForFinished() returns false for a process that has already ended, hence the state check
    // before it.
    const bool ended
        = process_->state() == QProcess::NotRunning || process_->waitForFinished(timeoutMs);
    // start() has consumed the output up to the "listening on" line, so what remains must be
    // exactly "stopped\n"; any further output makes the result false.
    const bool clean = ended && process_->exitStatus() == QProcess::NormalExit
        && process_->exitCode() == 0 && process_->readAllStandardOutput() == "stopped\n";
    if (!ended)
        kill();
    process_.reset();
    return clean;
}

RelayEndpoint RelayProcess::endpoint() const
{
    RelayEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    // After stop() this is still the last port, and 0 if no start has succeeded.
    endpoint.port = port_;
    QFile ca(QDir(certsDir()).filePath(QStringLiteral("ca.pem")));
    if (ca.open(QIODevice::ReadOnly))
        endpoint.pinnedCaPem = ca.readAll();
    else
        qWarning("RelayProcess: cannot read %s", qPrintable(ca.fileName()));
    return endpoint;
}

QList<QJsonObject> RelayProcess::requests() const
{
    QList<QJsonObject> out;
    QFile file(QDir(dataDir_).filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The newline ending the last record leaves an empty piece after the split: "a\nb\n" gives
        // three.
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // A line that is not a JSON object is skipped with a warning, so the list can be shorter
        // than the file.
        if (!doc.isObject()) {
            qWarning("RelayProcess: unreadable line in requests.jsonl: %s",
                qPrintable(error.errorString()));
            continue;
        }
        out.append(doc.object());
    }
    return out;
}

QByteArray RelayProcess::fetch(const QString &link) const
{
    // Only a name of 64 hex digits and a lowercase extension passes, so a link ending in
    // requests.jsonl gives nothing although that file is in the directory.
    static const QRegularExpression stored(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    const QString name = QUrl(link).path().section(QLatin1Char('/'), -1);
    if (!stored.match(name).hasMatch())
        return QByteArray();
    QFile file(QDir(dataDir_).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool RelayProcess::serves(const QString &link, const QString &path) const
{
    QFile file(path);
    // The file is opened before the comparison, so one that cannot be read gives false instead of
    // counting as empty.
    return !link.isEmpty() && file.open(QIODevice::ReadOnly) && fetch(link) == file.readAll();
}
