// quorbel-relay: a loopback stand-in for the HTTPS upload relay; `quorbel-relay --help` says more.

#include "relayoptions.h"
#include "relayservice.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// Turns a signal into a stop, asked again until the service has wound down: a stop that comes
// before the server runs has nothing to stop yet.
void watchForSignal(RelayService &service, const std::atomic<bool> &served)
{
    while (!served) {
        if (g_signal.load(std::memory_order_relaxed) != 0)
            service.stop();
        std::this_thread::sleep_for(kWatchInterval);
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

    RelayOptions options;
    const int status = parseRelayOptions(QCoreApplication::arguments(), &options);
    if (status >= 0)
        return status;

    RelayService service(options);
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
    // Only a stop that ended every connection and thread gets here.
    std::printf("stopped\n");
    return 0;
}
