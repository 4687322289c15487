#ifndef TLSSERVER_H
#define TLSSERVER_H

#include "tlsconnection.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

// httplib's server over our own TLS connections. httplib's SSLServer bounds the handshake and
// the request headers only by the pause allowed within a body, and its stop() leaves sockets to
// the workers; here each stage has its limit, and stopping ends every connection at once from
// any thread without touching a socket its worker may have closed.
class TlsServer : public httplib::Server
{
public:
    explicit TlsServer(const ConnectionLimits &limits, std::size_t maxWorkers);
    ~TlsServer() override;

    bool loadCertificate(const std::string &certFile, const std::string &keyFile);
    bool is_valid() const override { return ctx_ != nullptr; }
    // As httplib's bind calls, with a longer queue of connections not yet accepted.
    int bindTo(const std::string &host, int port);

    // From any thread: ends every connection now and refuses new ones; the listening thread
    // closes its socket at its next idle tick, and run() then returns.
    void stopServing();
    bool stoppingServing() const { return stopping_; }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(TlsConnection &connection);
    bool enroll(TlsConnection *connection);
    void withdraw(TlsConnection *connection);

    const ConnectionLimits limits_;
    SSL_CTX *ctx_ = nullptr;
    std::atomic<bool> stopping_ {false};
    std::mutex mutex_;
    std::set<TlsConnection *> live_; // every connection past accept, until just before its close
};

#endif // TLSSERVER_H
