// quorbel-relay: a loopback stand-in for the HTTPS upload relay, for tests and development.
// `quorbel-relay --help` lists the options. Prints "listening on <port>" once it accepts
// connections; SIGINT/SIGTERM end it (exit 0).

#include "relayoptions.h"
#include "relayservice.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Set by the signal handler, read by the watcher thread: must be lock-free to be both
// async-signal-safe and free of a data race.
std::atomic<int> g_signal {0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void onSignal(int sig)
{
    g_signal.store(sig, std::memory_order_relaxed);
}

constexpr auto kWatchInterval = std::chrono::milliseconds(20);
// How long a stop may take before the process just exits.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);

// Turns a signal into a stop; if the service has not wound down within kStopGrace, exits anyway
// after removing the temporary files of unfinished uploads.
void watchForSignal(RelayService &service, const std::atomic<bool> &served)
{
    using Clock = std::chrono::steady_clock;
    while (!served && g_signal.load(std::memory_order_relaxed) == 0)
        std::this_thread::sleep_for(kWatchInterval);
    if (served)
        return;
    service.stop();
    const Clock::time_point deadline = Clock::now() + kStopGrace;
    while (!served && Clock::now() < deadline)
        std::this_thread::sleep_for(kWatchInterval);
    if (!served) {
        UploadSession::removeTemporaryFiles();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a peer gone mid-write is an error code, not a death
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorbel-relay"));

    const ParsedOptions parsed = parseRelayOptions(QCoreApplication::arguments());
    if (parsed.exitNow) {
        if (parsed.status == 0) {
            std::fputs(parsed.usage.toLocal8Bit().constData(), stdout);
        } else {
            std::fprintf(stderr, "quorbel-relay: %s\n%s", parsed.error.toLocal8Bit().constData(),
                parsed.usage.toLocal8Bit().constData());
        }
        return parsed.status;
    }

    RelayService service(parsed.options);
    QString error;
    if (!service.bind(&error)) {
        std::fprintf(stderr, "quorbel-relay: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("listening on %d\n", service.port());
    std::fflush(stdout);

    std::atomic<bool> served {false};
    std::thread watcher([&] { watchForSignal(service, served); });
    const bool ok = service.run();
    served = true;
    watcher.join();
    if (!ok && !service.stopping()) {
        std::fprintf(stderr, "quorbel-relay: the listening socket failed\n");
        return 1;
    }
    return 0;
}
