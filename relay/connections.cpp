#include "connections.h"

#include "socketcalls.h"

#include <map>
#include <mutex>

namespace Connections {

namespace {

// How long a connection that ends after its answer keeps reading what the client still sends.
constexpr std::chrono::milliseconds kLinger {2000};

std::mutex g_mutex;
std::map<const SSL *, int> g_live; // each connection past the start of its handshake: socket
bool g_ending = false;

void onInfo(const SSL *ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    const int sock = SSL_get_fd(ssl);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ending)
        SocketCalls::shutdownBoth(sock);
    else
        g_live.emplace(ssl, sock);
}

// OpenSSL calls this for every SSL it frees, whether or not a value was stored.
void onFree(void *parent, void *, CRYPTO_EX_DATA *, int, long, void *)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.erase(static_cast<const SSL *>(parent));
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
        SocketCalls::shutdownBoth(connection.second);
}

void finishAfterAnswer(const SSL *ssl)
{
    // On the connection's own thread, which httplib lets go of the SSL right after.
    SSL_shutdown(const_cast<SSL *>(ssl));
    SocketCalls::finishAndDrain(SSL_get_fd(ssl), kLinger);
}

void reset(const SSL *ssl)
{
    SocketCalls::reset(SSL_get_fd(ssl));
}

} // namespace Connections
