// quorbel-relay: a loopback stand-in for the HTTPS upload relay, for tests and development.
//
//   quorbel-relay --port N --cert FILE --key FILE --data-dir DIR [--bind 127.0.0.1]
//                 [--link-base URL] [--max-body BYTES] [--misbehave MODE] [--delay-ms N]
//
// Prints "listening on <port>" once it accepts connections; SIGINT/SIGTERM end it (exit 0).

#include "relayservice.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void onSignal(int sig)
{
    g_signal = sig;
}

// How long a stop may wait for connections to wind down before the process just exits.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);

const char kUsage[]
    = "usage: quorbel-relay --port N --cert FILE --key FILE --data-dir DIR\n"
      "                     [--bind ADDRESS] [--link-base URL] [--max-body BYTES]\n"
      "                     [--misbehave MODE] [--misbehave-match TEXT]\n"
      "                     [--delay-ms N]\n"
      "  --port N          TCP port; 0 picks a free one\n"
      "  --cert, --key     PEM certificate (chain) and private key\n"
      "  --data-dir DIR    stored images and requests.jsonl\n"
      "  --bind ADDRESS    address to listen on (default 127.0.0.1)\n"
      "  --link-base URL   links are URL<sha256>.<ext> (default https://localhost:<port>/i/)\n"
      "  --max-body BYTES  largest request body accepted (default 4 GiB)\n"
      "  --misbehave MODE  refuse, error500, html, truncated, stall, reset or bigreply\n"
      "  --misbehave-match TEXT  misbehave only for files whose name holds TEXT\n"
      "  --delay-ms N      hold every upload's answer for N milliseconds\n"
      "Prints \"listening on <port>\" when ready; SIGINT or SIGTERM stop it.\n";

int usageError(const QString &message)
{
    std::fprintf(stderr, "quorbel-relay: %s\n%s", message.toLocal8Bit().constData(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a peer gone mid-write is an error code, not a death
#endif

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    RelayService::Options options;
    bool havePort = false;
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool haveValue = false;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!name.startsWith(QLatin1String("--")))
            return usageError(QStringLiteral("unexpected argument '%1'").arg(name));
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            haveValue = true;
        } else if (i + 1 < args.size()) {
            value = args[++i];
            haveValue = true;
        }
        if (!haveValue)
            return usageError(QStringLiteral("%1 needs a value").arg(name));

        if (name == QLatin1String("--port")) {
            bool ok = false;
            options.port = value.toInt(&ok);
            if (!ok || options.port < 0 || options.port > 65535)
                return usageError(QStringLiteral("bad port '%1'").arg(value));
            havePort = true;
        } else if (name == QLatin1String("--cert")) {
            options.certFile = value.toLocal8Bit().toStdString();
        } else if (name == QLatin1String("--key")) {
            options.keyFile = value.toLocal8Bit().toStdString();
        } else if (name == QLatin1String("--data-dir")) {
            options.dataDir = value;
        } else if (name == QLatin1String("--bind")) {
            options.bindHost = value.toStdString();
        } else if (name == QLatin1String("--link-base")) {
            options.linkBase = value;
        } else if (name == QLatin1String("--max-body")) {
            bool ok = false;
            options.maxBody = value.toLongLong(&ok);
            if (!ok || options.maxBody <= 0)
                return usageError(QStringLiteral("bad --max-body '%1'").arg(value));
        } else if (name == QLatin1String("--misbehave-match")) {
            options.misbehaveMatch = value.toStdString();
        } else if (name == QLatin1String("--delay-ms")) {
            bool ok = false;
            options.delayMs = value.toInt(&ok);
            if (!ok || options.delayMs < 0)
                return usageError(QStringLiteral("bad --delay-ms '%1'").arg(value));
        } else if (name == QLatin1String("--misbehave")) {
            if (!RelayService::parseMisbehave(value, &options.misbehave))
                return usageError(QStringLiteral("unknown --misbehave mode '%1'").arg(value));
        } else {
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        }
    }
    if (!havePort || options.certFile.empty() || options.keyFile.empty()
        || options.dataDir.isEmpty())
        return usageError(QStringLiteral("--port, --cert, --key and --data-dir are required"));

    RelayService service(options);
    QString error;
    if (!service.bind(&error)) {
        std::fprintf(stderr, "quorbel-relay: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("listening on %d\n", service.port());
    std::fflush(stdout);

    // Signal handlers only set a flag; this thread turns it into a stop. If connections do not
    // wind down within kStopGrace (idle keep-alive, a slow body), the process exits anyway,
    // after removing the temporary files of unfinished uploads.
    std::atomic<bool> served {false};
    std::thread watcher([&] {
        using Clock = std::chrono::steady_clock;
        bool stopping = false;
        Clock::time_point deadline;
        while (!served) {
            if (g_signal != 0) {
                if (!stopping) {
                    stopping = true;
                    deadline = Clock::now() + kStopGrace;
                }
                service.stop();
                if (Clock::now() > deadline) {
                    UploadSession::removeTemporaryFiles();
                    std::fflush(stdout);
                    std::fflush(stderr);
                    std::_Exit(0);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool ok = service.run();
    served = true;
    watcher.join();
    if (!ok && !service.stopping()) {
        std::fprintf(stderr, "quorbel-relay: the listening socket failed\n");
        return 1;
    }
    return 0;
}
