// Platform file: POSIX sockets, and Winsock where the names differ.
#include "socketcalls.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace SocketCalls {

namespace {

#ifdef _WIN32
constexpr int kBoth = SD_BOTH;
constexpr int kWrite = SD_SEND;
#else
constexpr int kBoth = SHUT_RDWR;
constexpr int kWrite = SHUT_WR;
#endif

// Waits until the socket has something to read (or its end), at most `timeout`.
bool waitReadable(int sock, std::chrono::milliseconds timeout)
{
    pollfd p {};
    p.fd = sock;
    p.events = POLLIN;
#ifdef _WIN32
    // Zero is a timeout and a negative result an error; both count as not readable.
    return WSAPoll(&p, 1, int(timeout.count())) > 0;
#else
    return poll(&p, 1, int(timeout.count())) > 0;
#endif
}

} // namespace

void shutdownBoth(int sock)
{
    shutdown(sock, kBoth);
}

void reset(int sock)
{
    linger hard {};
    hard.l_onoff = 1;
    // Lingering for zero seconds is what makes the later close discard unsent data and send a
    // reset.
    hard.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
    shutdown(sock, kBoth);
}

void finishAndDrain(int sock, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    shutdown(sock, kWrite);
    // One deadline covers the whole loop, so a peer that keeps sending cannot extend it: with a
    // limit of 2000 ms and 1500 ms used, the next wait gets at most 500 ms.
    const Clock::time_point deadline = Clock::now() + limit;
    char buffer[16 * 1024];
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Time running out, the peer's end (0) and an error (-1) all finish the drain alike.
        if (left.count() <= 0 || !waitReadable(sock, left)
            || recv(sock, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

} // namespace SocketCalls
