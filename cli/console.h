#ifndef CONSOLE_H
#define CONSOLE_H

#include <atomic>

// What the command line needs from the platform: Ctrl+C and termination requests, closed
// standard streams, and whether standard error is a terminal. console_posix.cpp and console_win.cpp
// implement it.
namespace Console {

// Opens a stand-in for each closed standard stream (stdin, stdout, stderr), on which writes
// fail: else the next file or socket would take its number and get the program's output.
void guardStandardStreams();

// From now on Ctrl+C (SIGINT) and termination requests (SIGTERM) set interruptFlag() instead
// of ending the process.
void catchInterrupts();
// Set from the signal handler; an UploadClient reads it as its cancel flag.
const std::atomic_bool &interruptFlag();
// 128 + the signal that came (130 for SIGINT, 143 for SIGTERM); 0 while none came.
int interruptExitStatus();

bool stderrIsTerminal();
// Columns of the terminal on standard error; a default when unknown.
int stderrColumns();

} // namespace Console

#endif // CONSOLE_H
