/*
 * Runs the quorbel-history program: sets up the process, answers --help and --version itself, and
 * passes other commands to their function in HistoryCommands. The subcommand's exit status is
 * returned unless the final Output::finish() fails.
 */
#include "historycommand.h"

#include "historycommands.h"

#include "cli/console.h"
#include "cli/output.h"
#include "upload/trace.h"
#include "upload/uploadclient.h"

#include <QCoreApplication>

#ifndef QUORBEL_VERSION
#error "QUORBEL_VERSION must be the project's version (set by historycli/CMakeLists.txt)"
#endif

namespace {

// Has to be kept in step by hand with the dispatch in runHistoryCommand(), the options each
// subcommand parses and the values in HistoryExit.
const char kUsage[]
    = "Usage: quorbel-history COMMAND [OPTIONS]\n"
      "\n"
      "Lists, checks and mends the history of uploads that quorbel and quorbel-upload keep in\n"
      "$XDG_DATA_HOME/quorbel/history.sqlite (~/.local/share/quorbel/history.sqlite).\n"
      "\n"
      "Commands:\n"
      "  list [--since DATE] [--host CODE] [--dead] [--limit N] [--format FORMAT]\n"
      "        the uploads, newest first\n"
      "  search TEXT [--limit N] [--format FORMAT]\n"
      "        the uploads whose name, path or link holds TEXT\n"
      "  check [--all | --since DATE | LINK...]\n"
      "        fetches each link as a browser would and stores what it found: alive, dead\n"
      "        (gone, or no longer the picture sent) or unreachable (no answer at all)\n"
      "  reupload [--host CODE] (--dead | LINK...)\n"
      "        sends the file of each dead link again, if it is unchanged at its path, and\n"
      "        prints OLD NEW\n"
      "  rewrite [--dry-run] FILE...\n"
      "        replaces, in Markdown, HTML or text files, each link that was uploaded again\n"
      "        by the newest one; --dry-run prints the changes as a unified diff\n"
      "  forget (LINK... | --before DATE | --all)\n"
      "        removes uploads from the history\n"
      "\n"
      "FORMAT is url, markdown, html, bbcode or json, as for quorbel-upload; without it, a\n"
      "line holds the time, host, state, name and link. DATE is YYYY-MM-DD or an ISO 8601\n"
      "time. 'quorbel-history COMMAND --help' tells more.\n"
      "\n"
      "Exit status: 0 done; 1 a dead link found (check), a file not sent (reupload) or not\n"
      "rewritten, or the history or standard output could not be used; 2 usage error.\n"
      "QUORBEL_HISTORY=off stops quorbel and quorbel-upload from recording; it does not hide\n"
      "what is recorded.\n";

} // namespace

// Only the first argument selects what to do, so options placed before the command are taken for a
// command and refused, apart from the help and version ones.
int runHistoryCommand(
    int argc, char *argv[], const RelayEndpoint &relay, std::chrono::milliseconds checkLimit)
{
    Console::guardStandardStreams();
    setTraceEnabled(false);
    // Must exist before arguments() is read below, and for the whole run of a subcommand, since
    // Qt's event loop depends on it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorbel-history"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));
    Output::setProgram(QStringLiteral("quorbel-history"));

    // Drops the program's name, so the command stands first, where QCommandLineParser expects a
    // program name and skips it. `quorbel-history check --all` leaves "check" and "--all", and the
    // subcommand parses only "--all".
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // value() gives an empty string when there are no arguments, so no length test is needed; the
    // empty command is refused further down.
    const QString command = arguments.value(0);
    // This is the help of the whole program. `check --help` does not match here and is answered by
    // HistorySession::parse().
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        // Both steps must succeed: help that could not be written ends with status 1.
        return Output::text(QString::fromUtf8(kUsage)) && Output::finish() ? HistoryExit::kOk
                                                                           : HistoryExit::kFailed;
    }
    if (command == QLatin1String("--version")) {
        return Output::text(
                   QStringLiteral("quorbel-history %1\n").arg(QStringLiteral(QUORBEL_VERSION)))
                && Output::finish()
            ? HistoryExit::kOk
            : HistoryExit::kFailed;
    }
    if (command.isEmpty())
        return Output::usageError(QStringLiteral("a command is needed: list, search, check, "
                                                 "reupload, rewrite or forget"));
    // The -1 never reaches the caller, as each branch below either assigns a status or returns.
    int status = -1;
    // Both commands share one function; the flag tells it which was asked for.
    if (command == QLatin1String("list") || command == QLatin1String("search"))
        status = HistoryCommands::list(arguments, command == QLatin1String("search"));
    else if (command == QLatin1String("check"))
        status = HistoryCommands::check(arguments, relay, checkLimit);
    else if (command == QLatin1String("reupload"))
        status = HistoryCommands::reupload(arguments, relay);
    else if (command == QLatin1String("rewrite"))
        status = HistoryCommands::rewrite(arguments);
    else if (command == QLatin1String("forget"))
        status = HistoryCommands::forget(arguments);
    else
        return Output::usageError(QStringLiteral("unknown command '%1'").arg(command));
    // Comes after the subcommand's last output. A failure here replaces whatever status it
    // returned, so a check that ended with 0 still gives 1 when its output could not be completed.
    return Output::finish() ? status : HistoryExit::kFailed;
}
