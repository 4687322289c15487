#ifndef HISTORYSESSION_H
#define HISTORYSESSION_H

#include <QCommandLineParser>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class HistoryStore;

// What the subcommands share: their parser with the common options, dates, and the database.
namespace HistorySession {

// Parses `arguments` into `parser`; --help prints the subcommand's usage. Nothing when the
// caller is to return `*exitStatus` at once.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &summary,
    int *exitStatus);

// "YYYY-MM-DD" (midnight, local time) or an ISO 8601 time ("2026-03-01T08:00", "...Z").
std::optional<QDateTime> dateOf(const QString &text);

// The history, opened; nothing when it cannot be used (reported) or does not exist yet (then
// `*absent` is set and nothing is reported: an empty history is not an error).
std::unique_ptr<HistoryStore> open(bool *absent);

// A usage error: reported, then the exit status for it.
int usage(const QString &message);

} // namespace HistorySession

#endif // HISTORYSESSION_H
