/*
 * Removes uploads from the history by link, by date or altogether, and prints how many entries
 * went. The arguments are checked before the store is opened, and links are turned into entry ids
 * before the removal, so a usage error leaves the entries as they were.
 */
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"

#include "cli/output.h"
#include "history/historystore.h"

namespace HistoryCommands {

int forget(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption before {QStringLiteral("before"),
        QStringLiteral("Every upload before DATE."), QStringLiteral("DATE")};
    const QCommandLineOption all {QStringLiteral("all"), QStringLiteral("Every upload.")};
    parser.addOptions({before, all});
    parser.addPositionalArgument(
        QStringLiteral("LINK"), QStringLiteral("Links to forget."), QStringLiteral("[LINK...]"));
    int status = 0;
    if (!HistorySession::parse(
            parser, arguments, QStringLiteral("Removes uploads from the history."), &status))
        return status;
    const QStringList links = parser.positionalArguments();
    // Exactly one choice is required, unlike in `check`: a bare `forget` adds up to 0 and is
    // refused rather than taken as --all.
    if (int(parser.isSet(before)) + int(parser.isSet(all)) + int(!links.isEmpty()) != 1)
        return HistorySession::usage(QStringLiteral("forget takes links, --before DATE or --all"));
    std::optional<QDateTime> date;
    // The date is assigned inside the condition and stays empty without --before, which is what
    // the choice of removal below relies on.
    if (parser.isSet(before) && !(date = HistorySession::dateOf(parser.value(before))))
        return HistorySession::usage(QStringLiteral("not a date: '%1'").arg(parser.value(before)));

    bool absent = false;
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    if (!store) {
        // With no history file, a named link cannot be found and is a usage error, while --before
        // and --all have nothing to remove and succeed without printing a count.
        if (absent && !links.isEmpty())
            return HistorySession::usage(QStringLiteral("not in the history: ") + links[0]);
        return absent ? HistoryExit::kOk : HistoryExit::kFailed;
    }
    int removed = 0;
    if (date) {
        removed = store->forgetBefore(*date);
    } else if (parser.isSet(all)) {
        removed = store->forgetAll();
    } else {
        QVector<qint64> ids;
        for (const QString &link : links) {
            const QVector<HistoryEntry> found = store->entriesWithLink(link);
            if (found.isEmpty())
                return HistorySession::usage(QStringLiteral("not in the history: ") + link);
            // A link may be held by several entries and all of them go, so one link can be
            // reported as 3 uploads forgotten.
            for (const HistoryEntry &e : found)
                ids.append(e.id);
        }
        removed = store->forget(ids);
    }
    // Only a negative number is a failure; 0 is a normal result, as when no upload is older than
    // the date.
    if (removed < 0) {
        Output::complain(QStringLiteral("cannot forget: ") + store->errorText());
        return HistoryExit::kFailed;
    }
    return Output::result(QStringLiteral("%1 uploads forgotten").arg(removed))
        ? HistoryExit::kOk
        : HistoryExit::kFailed;
}

} // namespace HistoryCommands
