#ifndef TLSCONNECTION_H
#define TLSCONNECTION_H

#include "socketplatform.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// How long each stage of a connection may take.
struct ConnectionLimits
{
    std::chrono::milliseconds handshake {5000}; // from accept to the end of the TLS handshake
    std::chrono::milliseconds headers {5000}; // from the start of a request to its blank line
    std::chrono::milliseconds read {60000}; // longest pause within a request body
    std::chrono::milliseconds write {60000}; // longest wait for the client to take an answer
    std::chrono::milliseconds keepAlive {10000}; // idle time between two requests
    std::chrono::milliseconds linger {2000}; // reading what a closed connection still gets
};

// One accepted TLS connection as httplib's stream: OpenSSL on a non-blocking socket, every wait
// bounded by the stage's limit and cut short when the server stops. Used by its worker thread
// only, except shutdownFromOutside().
class TlsConnection : public httplib::Stream
{
public:
    TlsConnection(
        socket_t sock, SSL *ssl, const ConnectionLimits &limits, const std::atomic<bool> &stopping);
    ~TlsConnection() override; // ends the TLS session and closes the socket
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    // The connection a request came on (null for a request not made by TlsServer).
    static TlsConnection *of(const httplib::Request &req);
    SSL *ssl() const { return ssl_; }

    bool handshake();
    // Waits (keep-alive limit) until the next request starts to arrive; false at the end.
    bool waitForRequest();
    // A request starts: its headers must be in within the header limit.
    void beginRequest();
    // Its headers are in: from here reads wait for the body, and bodyBytes() counts.
    void headersDone();
    std::int64_t bodyBytes() const { return bytesRead_ - bodyStart_; }
    // False when httplib answered a request without routing it (headers cut off by the limit
    // or malformed): where the next request would start is unknown.
    bool headersWereRead() const { return stage_ == Stage::Body; }

    // The answer goes out, then the connection ends (a body left unread, a framing error).
    void closeAfterAnswer() { closing_ = true; }
    bool closing() const { return closing_; }
    // After the last answer of a connection that closeAfterAnswer() ends: the client may still
    // be sending a body no one reads, and a close now would reset the connection, which can
    // destroy the answer before the client reads it. Sends the end, then reads and drops what
    // still comes until the client closes too or the linger limit passes.
    void linger();
    // Ends the connection at once with a reset; no answer reaches the client.
    void abort();
    // From another thread, while the owner keeps the connection registered: wakes its waits.
    void shutdownFromOutside();
    void setClean(bool clean) { clean_ = clean; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return sock_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Stage { Handshake, Headers, Body };

    bool waitUntil(SocketPlatform::Wait what, Clock::time_point deadline) const;
    // The wait an OpenSSL call asks for, or false when it failed for good.
    bool waitAfter(int result, Clock::time_point deadline) const;

    const socket_t sock_;
    SSL *const ssl_;
    const ConnectionLimits limits_;
    const std::atomic<bool> &stopping_;
    Stage stage_ = Stage::Handshake;
    Clock::time_point headerDeadline_;
    std::int64_t bytesRead_ = 0;
    std::int64_t bodyStart_ = 0;
    bool closing_ = false;
    bool aborted_ = false;
    bool clean_ = false;
    bool shutdownSent_ = false;
};

#endif // TLSCONNECTION_H
