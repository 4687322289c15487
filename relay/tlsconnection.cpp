/*
 * Runs TLS over a non-blocking socket: an OpenSSL call is tried first, and when it asks to read or
 * write, waitAfter() turns that into a bounded wait in waitUntil() and the call is tried again.
 * After handshake(), beginRequest() and headersDone() mark the stages that choose the deadline for
 * reads and the point from which body bytes count. The stop flag shared with the server cuts waits
 * short, while closing_, aborted_, clean_ and shutdownSent_ decide how linger() and the destructor
 * end the connection.
 */
#include "tlsconnection.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>

namespace {

int exDataIndex()
{
    // Registered once for the process, since the constructor and of() must use the same slot to
    // find the connection from its SSL object.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

TlsConnection::TlsConnection(
    socket_t sock, SSL *ssl, const ConnectionLimits &limits, const std::atomic<bool> &stopping)
    : sock_(sock), ssl_(ssl), limits_(limits), stopping_(stopping)
{
    if (ssl_)
        SSL_set_ex_data(ssl_, exDataIndex(), this);
}

TlsConnection::~TlsConnection()
{
    if (ssl_) {
        // No close_notify after a failed connection or a reset, nor a second one when linger() has
        // already sent it.
        if (clean_ && !aborted_ && !shutdownSent_) {
            ERR_clear_error();
            SSL_shutdown(ssl_); // one close_notify, not waited for
        }
        SSL_free(ssl_);
    }
    SocketPlatform::shutdownBoth(sock_);
    SocketPlatform::closeSocket(sock_);
}

TlsConnection *TlsConnection::of(const httplib::Request &req)
{
    return req.ssl ? static_cast<TlsConnection *>(SSL_get_ex_data(req.ssl, exDataIndex()))
                   : nullptr;
}

bool TlsConnection::handshake()
{
    if (!ssl_ || !SocketPlatform::setNonBlocking(sock_) || SSL_set_fd(ssl_, int(sock_)) != 1)
        return false;
    const Clock::time_point deadline = Clock::now() + limits_.handshake;
    for (;;) {
        // SSL_get_error() also looks at this thread's error queue, so an old entry left there
        // could make a mere wait look like a failure.
        ERR_clear_error();
        const int result = SSL_accept(ssl_);
        if (result == 1)
            return true;
        if (!waitAfter(result, deadline))
            return false;
    }
}

bool TlsConnection::waitForRequest()
{
    // Bytes OpenSSL has already taken off the socket would not show up in a wait on the socket.
    if (SSL_has_pending(ssl_))
        return true;
    return waitUntil(SocketPlatform::Wait::Read, Clock::now() + limits_.keepAlive);
}

void TlsConnection::beginRequest()
{
    stage_ = Stage::Headers;
    headerDeadline_ = Clock::now() + limits_.headers;
    bodyStart_ = bytesRead_;
}

void TlsConnection::headersDone()
{
    stage_ = Stage::Body;
    bodyStart_ = bytesRead_;
}

void TlsConnection::linger()
{
    if (!closing_ || aborted_)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_); // close_notify; the client's is not waited for
    shutdownSent_ = true;
    SocketPlatform::shutdownWrite(sock_);
    const Clock::time_point deadline = Clock::now() + limits_.linger;
    char buffer[16 * 1024];
    // Reads past TLS, as the bytes are dropped without being decrypted.
    while (waitUntil(SocketPlatform::Wait::Read, deadline)) {
        if (SocketPlatform::receive(sock_, buffer, sizeof buffer) <= 0)
            break;
    }
}

void TlsConnection::abort()
{
    aborted_ = true;
    SocketPlatform::reset(sock_);
}

void TlsConnection::shutdownFromOutside()
{
    SocketPlatform::shutdownBoth(sock_);
}

bool TlsConnection::waitUntil(SocketPlatform::Wait what, Clock::time_point deadline) const
{
    if (stopping_)
        return false;
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    // The flag is checked again because a shutdown from outside also makes the socket look ready.
    return SocketPlatform::waitFor(sock_, what, left) && !stopping_;
}

bool TlsConnection::waitAfter(int result, Clock::time_point deadline) const
{
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        return waitUntil(SocketPlatform::Wait::Read, deadline);
    case SSL_ERROR_WANT_WRITE:
        return waitUntil(SocketPlatform::Wait::Write, deadline);
    default:
        return false;
    }
}

bool TlsConnection::is_readable() const
{
    return SSL_pending(ssl_) > 0
        || waitUntil(SocketPlatform::Wait::Read,
            stage_ == Stage::Headers ? headerDeadline_ : Clock::now() + limits_.read);
}

bool TlsConnection::is_writable() const
{
    return waitUntil(SocketPlatform::Wait::Write, Clock::now() + limits_.write);
}

ssize_t TlsConnection::read(char *ptr, size_t size)
{
    // Headers share one deadline, while each body read gets a new one. With the default limits, a
    // client sending one header byte a second is cut off 5 s after beginRequest(), but in the body
    // every read may wait up to 60 s.
    const Clock::time_point deadline
        = stage_ == Stage::Headers ? headerDeadline_ : Clock::now() + limits_.read;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        if (stopping_ || aborted_)
            return -1;
        ERR_clear_error();
        const int n = SSL_read(ssl_, ptr, want);
        if (n > 0) {
            bytesRead_ += n;
            return n;
        }
        // The client's close_notify is an orderly end and gives 0; a connection cut without one
        // gives -1.
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!waitAfter(n, deadline))
            return -1;
    }
}

ssize_t TlsConnection::write(const char *ptr, size_t size)
{
    const Clock::time_point deadline = Clock::now() + limits_.write;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        if (stopping_ || aborted_)
            return -1;
        ERR_clear_error();
        const int n = SSL_write(ssl_, ptr, want); // the same arguments again after a wait
        if (n > 0)
            return n;
        if (!waitAfter(n, deadline))
            return -1;
    }
}

void TlsConnection::get_remote_ip_and_port(std::string &ip, int &port) const
{
    SocketPlatform::peerAddress(sock_, &ip, &port);
}

void TlsConnection::get_local_ip_and_port(std::string &ip, int &port) const
{
    SocketPlatform::localAddress(sock_, &ip, &port);
}
