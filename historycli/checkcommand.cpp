/*
 * Fetches links from the upload history and stores what each fetch found with the entries that
 * hold the link. check() reads the options, linksToCheck() gathers the links either by name or by
 * walking the history, and checkAll() runs the checker, whose callback stores and prints each
 * outcome. Entries are grouped by link first, so a link held by several entries is fetched once
 * and its result is written to each of them. The order of the link list matters, because outcomes
 * refer back to it by index.
 */
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"
#include "terminalprogress.h"

#include "cli/console.h"
#include "cli/output.h"
#include "history/historystore.h"
#include "reupload/uploadrecord.h"
#include "upload/escapedtext.h"
#include "upload/linkchecker.h"
#include "upload/relayendpoint.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kPageRows = 5000;

// One link to fetch, and every entry that holds it.
struct Checked
{
    QString link;
    qint64 expectedSize = -1;
    QVector<qint64> ids;
};

// `byLink` holds positions rather than pointers, since appending may move the vector's elements.
// Entries arrive newest first, so the expected size is that of the newest one: entries 9 and 4
// with the same link become one item with ids 9, 4 and the size of entry 9.
void collect(QVector<Checked> &links, QHash<QString, int> &byLink, const HistoryEntry &e)
{
    const auto it = byLink.constFind(e.link);
    if (it != byLink.constEnd()) {
        links[*it].ids.append(e.id);
        return;
    }
    byLink.insert(e.link, links.size());
    links.append(Checked {e.link, e.size, {e.id}});
}

QString lineOf(const Checked &c, const LinkChecker::Outcome &outcome, bool json)
{
    const QString state = CheckStates::word(UploadRecord::stateOf(outcome.verdict));
    if (!json)
        return state + QLatin1Char('\t') + escapeControls(c.link) + QLatin1Char('\t')
            + escapeControls(outcome.reason);
    QJsonObject o;
    o.insert(QStringLiteral("link"), c.link);
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("reason"), outcome.reason);
    // The compact form has no line breaks, which keeps each object on one line.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The links to check, each once with the entries that hold it; nothing (reported) when a named
// link is not in the history.
std::optional<QVector<Checked>> linksToCheck(
    HistoryStore *store, const QStringList &named, const HistoryQuery &query)
{
    QVector<Checked> links;
    QHash<QString, int> byLink;
    for (const QString &link : named) {
        // Without a store there is no history file, so a named link counts as not found, just as
        // it would in an empty history.
        const QVector<HistoryEntry> found
            = store ? store->entriesWithLink(link) : QVector<HistoryEntry>();
        // One unknown link ends the command before anything is fetched, even if the links before
        // it were found.
        if (found.isEmpty()) {
            HistorySession::usage(QStringLiteral("not in the history: ") + link);
            return std::nullopt;
        }
        for (const HistoryEntry &e : found)
            collect(links, byLink, e);
    }
    // Starts at the newest entry (0) and continues below the last id of each full page. 12000
    // entries come as 5000, 5000 and 2000, and the short page ends the walk. The break also keeps
    // last() from being called on an empty page. Named links skip the loop.
    for (qint64 last = 0; named.isEmpty() && store;) {
        const QVector<HistoryEntry> page = store->pageBefore(query, last, kPageRows);
        for (const HistoryEntry &e : page)
            collect(links, byLink, e);
        if (page.size() < kPageRows)
            break;
        last = page.last().id;
    }
    return links;
}

// Fetches them all, prints and stores each outcome as it comes; the exit status.
int checkAll(HistoryStore *store, const QVector<Checked> &links, const RelayEndpoint &relay,
    std::chrono::milliseconds perLinkLimit, bool json)
{
    // Built in the order of `links`, which is what lets the callback use outcome.index on `links`.
    QVector<LinkChecker::Target> targets;
    for (const Checked &c : links)
        targets.append(LinkChecker::Target {c.link, c.expectedSize});
    TerminalProgress progress(QStringLiteral("checked"));
    int done = 0;
    bool anyDead = false;
    LinkChecker checker(relay.pinnedCaPem);
    checker.setPerLinkLimit(perLinkLimit);
    Console::catchInterrupts();
    checker.check(
        targets,
        [&](const LinkChecker::Outcome &outcome) {
            const Checked &c = links[outcome.index];
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // `store` can be null only when `links` is empty, so there is then no link to store an
            // outcome for. The entries of one link all get the same time.
            for (const qint64 id : c.ids)
                store->setCheck(id, UploadRecord::stateOf(outcome.verdict), now);
            anyDead = anyDead || outcome.verdict == LinkChecker::Verdict::Dead;
            progress.clear();
            Output::result(lineOf(c, outcome, json));
            progress.show(++done, int(targets.size()));
        },
        &Console::interruptFlag());
    progress.clear();
    // An interrupt decides the exit status, even if a dead link was already found.
    if (const int interrupted = Console::interruptExitStatus())
        return interrupted;
    // Only a dead verdict or failed output counts as failure; a link that could not be reached
    // leaves the status at 0.
    return anyDead || Output::failed() ? HistoryExit::kFailed : HistoryExit::kOk;
}

} // namespace

namespace HistoryCommands {

int check(const QStringList &arguments, const RelayEndpoint &relay,
    std::chrono::milliseconds perLinkLimit)
{
    QCommandLineParser parser;
    const QCommandLineOption all {
        QStringLiteral("all"), QStringLiteral("Every link (the default).")};
    const QCommandLineOption since {QStringLiteral("since"),
        QStringLiteral("Links uploaded at or after DATE."), QStringLiteral("DATE")};
    const QCommandLineOption json {
        QStringLiteral("json"), QStringLiteral("One JSON object a link: link, state, reason.")};
    parser.addOptions({all, since, json});
    parser.addPositionalArgument(
        QStringLiteral("LINK"), QStringLiteral("Links to check."), QStringLiteral("[LINK...]"));
    int status = 0;
    if (!HistorySession::parse(parser, arguments,
            QStringLiteral("Fetches each link as a browser would and stores what it found."),
            &status))
        return status;
    const QStringList named = parser.positionalArguments();
    // At most one way of choosing may be given: --since with a link adds up to 2 and is refused,
    // while nothing at all adds up to 0 and means every link.
    if (int(parser.isSet(all)) + int(parser.isSet(since)) + int(!named.isEmpty()) > 1)
        return HistorySession::usage(QStringLiteral("--all, --since and links go alone"));
    HistoryQuery query;
    if (parser.isSet(since)) {
        const auto date = HistorySession::dateOf(parser.value(since));
        if (!date)
            return HistorySession::usage(
                QStringLiteral("not a date: '%1'").arg(parser.value(since)));
        query.since = *date;
    }
    bool absent = false;
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    // open() has already reported a history it could not use. A file that does not exist is no
    // failure: without named links the list stays empty and the check ends with nothing fetched.
    if (!store && !absent)
        return HistoryExit::kFailed;
    const std::optional<QVector<Checked>> links = linksToCheck(store.get(), named, query);
    if (!links)
        return HistoryExit::kUsage;
    return checkAll(store.get(), *links, relay, perLinkLimit, parser.isSet(json));
}

} // namespace HistoryCommands
