// Platform file: POSIX sockets, and Winsock where the names differ.
#include "socketplatform.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>

namespace SocketPlatform {

namespace {

// Looks up the peer's address or the socket's own and turns it into text; ip and port are written
// only on success, so a caller's values survive a failure.
bool address(Socket sock, bool peer, std::string *ip, int *port)
{
    // Large enough for an IPv4 or an IPv6 address, whichever the socket uses.
    sockaddr_storage addr {};
    socklen_t length = sizeof addr;
    auto *raw = reinterpret_cast<sockaddr *>(&addr);
    if ((peer ? getpeername(sock, raw, &length) : getsockname(sock, raw, &length)) != 0)
        return false;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // The numeric flags keep this from asking a name server, which could block the thread.
    if (getnameinfo(raw, length, host, sizeof host, service, sizeof service,
            NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return false;
    *ip = host;
    *port = std::atoi(service);
    return true;
}

} // namespace

bool setNonBlocking(Socket sock)
{
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(sock, FIONBIO, &on) == 0;
#else
    // The current flags are read first so that adding O_NONBLOCK leaves the others set.
    const int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

bool waitFor(Socket sock, Wait what, std::chrono::milliseconds timeout)
{
    pollfd p {};
    p.fd = sock;
    p.events = what == Wait::Read ? POLLIN : POLLOUT;
    // A negative timeout would make poll() wait without limit, so -5 ms becomes 0, a plain check
    // that returns at once.
    const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
    for (;;) {
#ifdef _WIN32
        const int n = WSAPoll(&p, 1, ms);
#else
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue; // a signal; the caller's deadline still holds on the next wait
#endif
        // An error or hang-up on the socket also counts as ready; the caller's next read or write
        // then reports it.
        return n > 0;
    }
}

void shutdownBoth(Socket sock)
{
#ifdef _WIN32
    shutdown(sock, SD_BOTH);
#else
    shutdown(sock, SHUT_RDWR);
#endif
}

void shutdownWrite(Socket sock)
{
#ifdef _WIN32
    shutdown(sock, SD_SEND);
#else
    shutdown(sock, SHUT_WR);
#endif
}

long receive(Socket sock, char *buffer, std::size_t size)
{
#ifdef _WIN32
    return recv(sock, buffer, static_cast<int>(size), 0);
#else
    return static_cast<long>(recv(sock, buffer, size, 0));
#endif
}

void reset(Socket sock)
{
    // Lingering for zero seconds makes the later close discard unsent data and send a reset.
    linger hard {};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
    shutdownBoth(sock);
}

void closeSocket(Socket sock)
{
#ifdef _WIN32
    // A Winsock socket is not a file descriptor, so close() does not apply to it.
    closesocket(sock);
#else
    close(sock);
#endif
}

void setListenBacklog(Socket sock, int backlog)
{
    listen(sock, backlog); // again on a listening socket: only the queue length changes
}

bool peerAddress(Socket sock, std::string *ip, int *port)
{
    return address(sock, true, ip, port);
}

bool localAddress(Socket sock, std::string *ip, int *port)
{
    return address(sock, false, ip, port);
}

} // namespace SocketPlatform
