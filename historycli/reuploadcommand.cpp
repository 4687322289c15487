/*
 * Uploads the files behind links again and prints each old link with its new one. The entries come
 * either from the links named or from the dead ones without a successor, and the list is complete
 * before the first file is sent. The run carries on past a file that fails, but stops at an
 * interrupt or when a new link cannot be printed.
 */
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"
#include "terminalprogress.h"

#include "cli/console.h"
#include "cli/output.h"
#include "history/historystore.h"
#include "reupload/reupload.h"
#include "upload/hostcatalogue.h"
#include "upload/uploadclient.h"

namespace {

constexpr int kPageRows = 5000;

// Dead links not yet replaced: those are what --dead sends again.
QVector<HistoryEntry> deadWithoutSuccessor(HistoryStore &store)
{
    QVector<HistoryEntry> dead;
    HistoryQuery query;
    query.deadOnly = true;
    // Each page starts from the last id of the one before. A page that is not full ends the walk,
    // so last() is not called on an empty page.
    for (qint64 last = 0;;) {
        const QVector<HistoryEntry> page = store.pageBefore(query, last, kPageRows);
        for (const HistoryEntry &e : page) {
            if (e.successor == 0)
                dead.append(e);
        }
        if (page.size() < kPageRows)
            break;
        last = page.last().id;
    }
    return dead;
}

// An exact code wins over a label, and a label over a code in another letter case. No match gives
// an empty text, which the caller reports as an unknown host.
QString hostCodeOf(const QString &text)
{
    if (HostCatalogue::codes().contains(text))
        return text;
    const QString byLabel = HostCatalogue::codeOf(text);
    if (!byLabel.isEmpty())
        return byLabel;
    for (const QString &code : HostCatalogue::codes()) {
        if (code.compare(text, Qt::CaseInsensitive) == 0)
            return code;
    }
    return QString();
}

// Sends each entry's file again to `code` (or the default host) and prints OLD NEW; the exit
// status.
int sendAll(HistoryStore &store, const QVector<HistoryEntry> &entries, const QString &code,
    const RelayEndpoint &relay)
{
    // Caught before the first upload, so that the loop can end by itself and return the status for
    // an interrupt.
    Console::catchInterrupts();
    UploadClient client(relay, &Console::interruptFlag());
    TerminalProgress progress(QStringLiteral("sent"));
    bool allSent = true;
    for (int i = 0; i < entries.size() && Console::interruptExitStatus() == 0; ++i) {
        const HistoryEntry &old = entries[i];
        progress.show(i, int(entries.size()));
        const ReuploadResult result
            = Reupload::run(old, code.isEmpty() ? Reupload::defaultHost(old.host) : code, client,
                store, QStringLiteral("quorbel-history"));
        // The progress line is wiped before anything is printed, or both would share one line of
        // the terminal.
        progress.clear();
        // Sent and linked but not recorded: the new link is printed all the same, not lost.
        const std::optional<QString> link = result.succeeded() ? result.entry.link
            : result.refusal == ReuploadRefusal::NotRecorded   ? result.upload.link
                                                               : std::nullopt;
        // A file that was sent but not recorded takes both ways: the complaint here and the OLD
        // NEW line below, with a failed status at the end.
        if (!result.succeeded()) {
            allSent = false;
            Output::complain(old.link + QStringLiteral(": ") + result.englishReason());
        }
        // Once a link cannot be printed, more uploads would only make links that the caller does
        // not get to see.
        if (link && !Output::result(old.link + QLatin1Char(' ') + *link))
            return HistoryExit::kFailed;
    }
    // An interrupt decides the status even when every file before it was sent.
    if (const int interrupted = Console::interruptExitStatus())
        return interrupted;
    return allSent ? HistoryExit::kOk : HistoryExit::kFailed;
}

} // namespace

namespace HistoryCommands {

int reupload(const QStringList &arguments, const RelayEndpoint &relay)
{
    QCommandLineParser parser;
    const QCommandLineOption host {QStringLiteral("host"),
        QStringLiteral("The host to send to, by code or label (default: the first host in the "
                       "catalogue that is not the one that dropped the link)."),
        QStringLiteral("CODE")};
    const QCommandLineOption dead {
        QStringLiteral("dead"), QStringLiteral("Every link the last check found dead.")};
    parser.addOptions({host, dead});
    parser.addPositionalArgument(
        QStringLiteral("LINK"), QStringLiteral("Links to replace."), QStringLiteral("[LINK...]"));
    int status = 0;
    if (!HistorySession::parse(parser, arguments,
            QStringLiteral("Sends the file of each link again and prints OLD NEW."), &status))
        return status;
    const QStringList named = parser.positionalArguments();
    // Equal means a usage error: --dead with links is true == true, and neither of them is false
    // == false.
    if (parser.isSet(dead) == !named.isEmpty())
        return HistorySession::usage(QStringLiteral("reupload takes --dead or links, not both"));
    // Without --host the code stays empty, and sendAll picks a host for each entry from its old
    // one.
    const QString code = parser.isSet(host) ? hostCodeOf(parser.value(host)) : QString();
    if (parser.isSet(host) && code.isEmpty())
        return HistorySession::usage(
            QStringLiteral("unknown host '%1' (hosts: %2)")
                .arg(parser.value(host), HostCatalogue::codes().join(QStringLiteral(", "))));

    bool absent = false;
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    if (!store) {
        // Without a history a named link cannot be found, which is an error, while --dead just has
        // nothing to send.
        if (absent && !named.isEmpty())
            return HistorySession::usage(QStringLiteral("not in the history: ") + named[0]);
        return absent ? HistoryExit::kOk : HistoryExit::kFailed;
    }
    QVector<HistoryEntry> entries
        = named.isEmpty() ? deadWithoutSuccessor(*store) : QVector<HistoryEntry>();
    // All links are looked up first: one unknown link ends the command before any upload.
    for (const QString &link : named) {
        const QVector<HistoryEntry> found = store->entriesWithLink(link);
        if (found.isEmpty())
            return HistorySession::usage(QStringLiteral("not in the history: ") + link);
        // Several entries may have the same link; the first one the store gives is used.
        entries.append(found.first());
    }
    return sendAll(*store, entries, code, relay);
}

} // namespace HistoryCommands
