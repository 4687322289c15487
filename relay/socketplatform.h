#ifndef SOCKETPLATFORM_H
#define SOCKETPLATFORM_H

#include <chrono>
#include <cstddef>
#include <string>

// The few socket calls the relay makes itself, one place for the POSIX and Winsock spellings.
namespace SocketPlatform {

#ifdef _WIN32
using Socket = unsigned long long; // SOCKET
#else
using Socket = int;
#endif

enum class Wait { Read, Write };

bool setNonBlocking(Socket sock);
// Waits until the socket is readable (or at its end) or writable, at most `timeout`.
bool waitFor(Socket sock, Wait what, std::chrono::milliseconds timeout);
// Ends both directions; a thread blocked on the socket wakes up. The descriptor stays open.
void shutdownBoth(Socket sock);
// Sends a FIN after what was written; reading goes on.
void shutdownWrite(Socket sock);
// Raw bytes off the socket (not through TLS); 0 at its end, -1 on an error or none yet.
long receive(Socket sock, char *buffer, std::size_t size);
// As shutdownBoth, but a later close sends a reset instead of a FIN.
void reset(Socket sock);
void closeSocket(Socket sock);
// A listening socket's queue of connections not yet accepted.
void setListenBacklog(Socket sock, int backlog);
bool peerAddress(Socket sock, std::string *ip, int *port);
bool localAddress(Socket sock, std::string *ip, int *port);

} // namespace SocketPlatform

#endif // SOCKETPLATFORM_H
