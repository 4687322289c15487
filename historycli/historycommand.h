#ifndef HISTORYCOMMAND_H
#define HISTORYCOMMAND_H

#include "upload/linkchecker.h"

#include <QByteArray>

#include <chrono>

struct RelayEndpoint;

// Exit statuses of quorbel-history.
namespace HistoryExit {
constexpr int kOk = 0;
constexpr int kFailed = 1; // a dead link found, a file not sent or not rewritten, a write error
constexpr int kUsage = 2; // nothing was done
} // namespace HistoryExit

// The whole of quorbel-history: lists, searches, checks, re-uploads, rewrites and forgets what
// the upload history holds. Re-uploads go to `relay`; links are checked trusting the system's
// authorities and `extraCaPem` (the build's relay CA), each within `checkLimit` (tests shorten
// it; the product keeps the checker's own). Returns the exit status.
int runHistoryCommand(int argc, char *argv[], const RelayEndpoint &relay,
    std::chrono::milliseconds checkLimit = LinkChecker::kPerLink);

#endif // HISTORYCOMMAND_H
