#ifndef HISTORYCOMMANDS_H
#define HISTORYCOMMANDS_H

#include <QStringList>

#include <chrono>

class HistoryStore;
struct RelayEndpoint;

// One function a subcommand. Each takes the arguments after the subcommand's name (the name
// first, as QCommandLineParser wants a program name) and returns the exit status.
namespace HistoryCommands {

int list(const QStringList &arguments, bool search);
int check(const QStringList &arguments, const RelayEndpoint &relay,
    std::chrono::milliseconds perLinkLimit);
int reupload(const QStringList &arguments, const RelayEndpoint &relay);
int rewrite(const QStringList &arguments);
int forget(const QStringList &arguments);

} // namespace HistoryCommands

#endif // HISTORYCOMMANDS_H
