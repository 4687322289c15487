#ifndef UPLOADCOMMAND_H
#define UPLOADCOMMAND_H

#include <optional>

struct RelayEndpoint;

// Exit statuses of quorbel-upload.
namespace ExitStatus {
constexpr int kAllUploaded = 0;
constexpr int kSomeFailed = 1;
constexpr int kOutputLost = 1; // standard output could not be written
constexpr int kUsage = 2; // nothing was sent
} // namespace ExitStatus

// The whole of quorbel-upload: checks the arguments, uploads the files to `relay` one after
// another and prints their links. Returns the exit status (128 + the signal when interrupted).
// The history waits `historyBusyTimeoutMs` for a lock, HistoryStore's own unless given.
int runUploadCommand(int argc, char *argv[], const RelayEndpoint &relay,
    std::optional<int> historyBusyTimeoutMs = std::nullopt);

#endif // UPLOADCOMMAND_H
