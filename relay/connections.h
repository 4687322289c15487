#ifndef CONNECTIONS_H
#define CONNECTIONS_H

#include <openssl/ssl.h>

// The relay's TLS connections as OpenSSL sees them: httplib's SSLServer keeps its sockets to
// itself, but every connection of its SSL_CTX passes OpenSSL's callbacks, from the start of its
// handshake until its SSL is freed (before httplib closes the socket). One server a process.
namespace Connections {

// Follows every connection of `ctx`; call once, before the server accepts.
void watch(SSL_CTX *ctx);
// Ends every live connection now (their threads wake up and finish), and every later one.
void endAll();
// The answer just written is the connection's last: close_notify and a FIN go out, and what
// the client still sends is read and dropped for a short while.
void finishAfterAnswer(const SSL *ssl);
// How many uploads the connection has carried, this one included; counts it.
int countUpload(const SSL *ssl);
// Ends the connection at once with a reset; nothing more reaches the client.
void reset(const SSL *ssl);

} // namespace Connections

#endif // CONNECTIONS_H
