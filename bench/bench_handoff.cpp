// Twenty senders at once, each handing the open window five messages of 1 MiB of names, as
// launches with huge file lists would; the window is the built `quorbel` on Qt's offscreen
// platform in a runtime directory of its own:
//
//   bench_handoff
//
// Reports the window's resident memory before and its peak (VmHWM) after, and how many
// messages it took and turned away (a turned-away sender tries again, as a launch does).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kSenders = 20;
constexpr int kMessagesEach = 5;
constexpr int kMessageBytes = 1024 * 1024;
constexpr int kLimitMs = 120000;
// The window holds 4 MiB of messages at once and 10,000 files waiting at most, whatever comes.
constexpr double kPeakGrowthTargetMb = 64;

// A message of exactly kMessageBytes: the tag, an empty activation field, names of no file.
QByteArray message(int sender, int index)
{
    QByteArray payload("QRB2\0\0", 6);
    for (int i = 0; payload.size() < kMessageBytes - 4 - 200; ++i)
        payload += QStringLiteral("/nowhere/%1-%2-%3-%4.png")
                       .arg(sender)
                       .arg(index)
                       .arg(i)
                       .arg(QString(80, QLatin1Char('n')))
                       .toUtf8()
            + '\0';
    payload += '/' + QByteArray(kMessageBytes - 4 - payload.size() - 2, 'p') + '\0';
    char length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    return QByteArray(length, 4) + payload;
}

long statusKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkdir(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString server = QDir(runtime).filePath(QStringLiteral("org.example.quorbel"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess window;
    window.setProcessEnvironment(environment);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.start(QStringLiteral(QUORBEL_PROGRAM), QStringList());
    for (QDeadlineTimer ready(kLimitMs); !ready.hasExpired() && !QFile::exists(server);)
        QThread::msleep(10);
    QThread::msleep(500); // the window settles
    const long baselineKb = statusKb(window.processId(), "VmRSS:");

    std::atomic_int taken {0};
    std::atomic_int turnedAway {0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s, &server, &taken, &turnedAway] {
            const QDeadlineTimer limit(kLimitMs);
            for (int m = 0; m < kMessagesEach && !limit.hasExpired();) {
                QLocalSocket socket;
                socket.connectToServer(server);
                bool ok = socket.waitForConnected(5000);
                if (ok) {
                    socket.write(message(s, m));
                    while (ok && socket.bytesToWrite() > 0)
                        ok = socket.waitForBytesWritten(5000);
                }
                char answer = 0;
                if (ok && socket.waitForReadyRead(5000) && socket.read(&answer, 1) == 1
                    && answer == 'K') {
                    ++taken;
                    ++m;
                } else {
                    ++turnedAway;
                    QThread::msleep(20);
                }
            }
        });
    }
    for (std::thread &sender : senders)
        sender.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    QThread::msleep(1000); // what the window does with the last messages
    const long peakKb = statusKb(window.processId(), "VmHWM:");
    window.kill();
    window.waitForFinished();

    std::printf("hand-off: %d senders x %d messages of 1 MiB in %.1f s: %d taken, %d turned away"
                " and sent again\n",
        kSenders, kMessagesEach, seconds, taken.load(), turnedAway.load());
    const double growthMb = (peakKb - baselineKb) / 1024.0;
    std::printf("  window resident memory: %.0f MB before, peak %.0f MB: +%.0f MB (target: "
                "+%.0f MB at most)\n",
        baselineKb / 1024.0, peakKb / 1024.0, growthMb, kPeakGrowthTargetMb);
    return taken == kSenders * kMessagesEach && growthMb <= kPeakGrowthTargetMb ? 0 : 1;
}
