#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

class QProcess;

// The life of a server that a test or benchmark runs as a child process on loopback.

// Waits, while `process` runs and for at most `limitMs`, until something accepts connections
// on `port`; false when the process ended or the time ran out first.
bool waitUntilListening(QProcess &process, int port, int limitMs);

// SIGTERM, then SIGKILL if it has not ended within `limitMs`. True when SIGTERM ended it (or it
// was not running).
bool stopProcess(QProcess &process, int limitMs);

#endif // SERVERPROCESS_H
