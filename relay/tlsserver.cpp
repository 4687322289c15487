#include "tlsserver.h"

#include "workerpool.h"

#include <openssl/err.h>

namespace {

// Connections accepted by the kernel before the listening thread takes them.
constexpr int kListenBacklog = 256;
// How often the listening thread looks up from accept() to see whether it should stop.
constexpr time_t kIdleTickMicroseconds = 50000;

} // namespace

TlsServer::TlsServer(const ConnectionLimits &limits, std::size_t maxWorkers) : limits_(limits)
{
    set_idle_interval(0, kIdleTickMicroseconds);
    // Only what httplib says in its Keep-Alive header; the wait itself is ours.
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAlive).count());
    // Closing the listening socket from the thread that accepts on it: no other thread ever
    // touches that descriptor.
    new_task_queue = [this, maxWorkers] {
        return new WorkerPool(maxWorkers, [this] {
            if (stopping_ && is_running())
                stop();
        });
    };
}

TlsServer::~TlsServer()
{
    SSL_CTX_free(ctx_);
}

bool TlsServer::loadCertificate(const std::string &certFile, const std::string &keyFile)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return false;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return false;
    }
    SSL_CTX_free(ctx_);
    ctx_ = ctx;
    return true;
}

int TlsServer::bindTo(const std::string &host, int port)
{
    int bound = -1;
    if (port == 0)
        bound = bind_to_any_port(host);
    else if (bind_to_port(host, port))
        bound = port;
    if (bound > 0)
        SocketPlatform::setListenBacklog(svr_sock_, kListenBacklog);
    return bound;
}

void TlsServer::stopServing()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (TlsConnection *connection : live_)
        connection->shutdownFromOutside();
}

bool TlsServer::enroll(TlsConnection *connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    live_.insert(connection);
    return true;
}

void TlsServer::withdraw(TlsConnection *connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(connection);
}

bool TlsServer::process_and_close_socket(socket_t sock)
{
    TlsConnection connection(sock, SSL_new(ctx_), limits_, stopping_);
    bool clean = false;
    if (enroll(&connection)) {
        clean = connection.handshake() && serve(connection);
        connection.linger();
        withdraw(&connection); // before the destructor closes the socket
    }
    connection.setClean(clean);
    return clean;
}

bool TlsServer::serve(TlsConnection &connection)
{
    bool ok = true;
    for (std::size_t left = keep_alive_max_count_; ok && left > 0; --left) {
        if (left != keep_alive_max_count_ && !connection.waitForRequest())
            break;
        connection.beginRequest();
        bool closed = false;
        ok = process_request(connection, left == 1, closed,
            [&connection](httplib::Request &req) { req.ssl = connection.ssl(); });
        if (closed || connection.closing() || !connection.headersWereRead())
            break;
    }
    return ok;
}
