#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

// TCP ports on 127.0.0.1, for the servers that tests and benchmarks start. POSIX sockets:
// the suite runs on Linux.

// A port nothing listens on right now (the kernel's choice); 0 if none could be had.
int unusedLoopbackPort();

// Whether something accepts connections on the port.
bool loopbackPortAccepts(int port);

#endif // LOOPBACKPORT_H
