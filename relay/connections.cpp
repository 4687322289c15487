// Platform file: POSIX sockets, and Winsock where the names differ.
#include "connections.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <map>
#include <mutex>

namespace Connections {

namespace {

#ifdef _WIN32
constexpr int kBoth = SD_BOTH;
constexpr int kWrite = SD_SEND;
#else
constexpr int kBoth = SHUT_RDWR;
constexpr int kWrite = SHUT_WR;
#endif

// How long a connection that ends after its answer keeps reading what the client still sends.
constexpr std::chrono::milliseconds kLinger {2000};

std::mutex g_mutex;
std::map<const SSL *, int> g_live; // each connection past the start of its handshake: socket
std::map<const SSL *, int> g_uploads; // uploads each live connection has carried
bool g_ending = false;

void onInfo(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    const int sock = SSL_get_fd(ssl);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ending)
        shutdown(sock, kBoth);
    else
        g_live.emplace(ssl, sock);
}

// OpenSSL calls this for every SSL it frees, whether or not a value was stored.
void onFree(void *parent, void *, CRYPTO_EX_DATA *, int, long, void *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.erase(static_cast<const SSL *>(parent));
    g_uploads.erase(static_cast<const SSL *>(parent));
}

bool waitReadable(int sock, std::chrono::milliseconds timeout)
{
    pollfd p {};
    p.fd = sock;
    p.events = POLLIN;
#ifdef _WIN32
    return WSAPoll(&p, 1, int(timeout.count())) > 0;
#else
    return poll(&p, 1, int(timeout.count())) > 0;
#endif
}

} // namespace

void watch(SSL_CTX *ctx)
{
    SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, onFree);
    SSL_CTX_set_info_callback(ctx, onInfo);
}

void endAll()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ending = true;
    for (const auto &connection : g_live)
        shutdown(connection.second, kBoth);
}

void finishAfterAnswer(const SSL *ssl)
{
    // On the connection's own thread, which httplib lets go of the SSL right after.
    SSL_shutdown(const_cast<SSL *>(ssl));
    const int sock = SSL_get_fd(ssl);
    shutdown(sock, kWrite);
    // A close with unread bytes would reset the connection and could destroy the answer before
    // the client reads it: what still arrives is dropped until the client closes too.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kLinger;
    char buffer[16 * 1024];
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !waitReadable(sock, left)
            || recv(sock, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

int countUpload(const SSL *ssl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return ++g_uploads[ssl];
}

void reset(const SSL *ssl)
{
    // A zero linger turns the close that follows into a reset.
    const int sock = SSL_get_fd(ssl);
    linger hard {};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
    shutdown(sock, kBoth);
}

} // namespace Connections
