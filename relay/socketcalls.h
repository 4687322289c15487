#ifndef SOCKETCALLS_H
#define SOCKETCALLS_H

#include <chrono>

// The three socket calls the relay makes beside httplib, in one place for the POSIX and
// Winsock spellings. A socket is the descriptor OpenSSL reports for a connection.
namespace SocketCalls {

// Ends both directions; a thread waiting on the socket wakes up. The descriptor stays open.
void shutdownBoth(int sock);
// As shutdownBoth, and the close that follows sends a reset instead of a FIN.
void reset(int sock);
// Sends a FIN after what was written, then reads and drops what still arrives until the peer
// closes too or `limit` passes: a close with unread bytes would reset the connection and could
// destroy the answer before the peer reads it.
void finishAndDrain(int sock, std::chrono::milliseconds limit);

} // namespace SocketCalls

#endif // SOCKETCALLS_H
