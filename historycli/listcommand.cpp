#include "entrywriter.h"
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"

#include "cli/output.h"
#include "history/historystore.h"

namespace {

// Rows fetched at a time: one query per page keeps memory flat on any history.
constexpr int kPageRows = 2000;

struct ListOptions
{
    QCommandLineOption since {QStringLiteral("since"),
        QStringLiteral("Only uploads at or after DATE."), QStringLiteral("DATE")};
    QCommandLineOption host {QStringLiteral("host"),
        QStringLiteral("Only uploads to this host code."), QStringLiteral("CODE")};
    QCommandLineOption dead {
        QStringLiteral("dead"), QStringLiteral("Only links the last check found dead.")};
    QCommandLineOption limit {
        QStringLiteral("limit"), QStringLiteral("At most N uploads."), QStringLiteral("N")};
    QCommandLineOption format {QStringLiteral("format"),
        QStringLiteral("url, markdown, html, bbcode or json (default: a line of time, host, "
                       "state, name and link)."),
        QStringLiteral("FORMAT")};
};

} // namespace

namespace HistoryCommands {

int list(const QStringList &arguments, bool search)
{
    QCommandLineParser parser;
    const ListOptions o;
    if (search) {
        parser.addOptions({o.limit, o.format});
        parser.addPositionalArgument(QStringLiteral("TEXT"), QStringLiteral("Text to find."));
    } else {
        parser.addOptions({o.since, o.host, o.dead, o.limit, o.format});
    }
    int status = 0;
    if (!HistorySession::parse(parser, arguments,
            search ? QStringLiteral("Uploads whose name, path or link holds TEXT, newest first.")
                   : QStringLiteral("Uploads, newest first."),
            &status))
        return status;

    HistoryQuery query;
    if (search) {
        if (parser.positionalArguments().size() != 1 || parser.positionalArguments()[0].isEmpty())
            return HistorySession::usage(QStringLiteral("search takes one TEXT"));
        query.text = parser.positionalArguments()[0];
    } else if (!parser.positionalArguments().isEmpty()) {
        return HistorySession::usage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
    }
    if (!search && parser.isSet(o.since)) {
        const auto since = HistorySession::dateOf(parser.value(o.since));
        if (!since)
            return HistorySession::usage(
                QStringLiteral("not a date: '%1'").arg(parser.value(o.since)));
        query.since = *since;
    }
    if (!search) {
        query.host = parser.value(o.host);
        query.deadOnly = parser.isSet(o.dead);
    }
    qint64 limit = -1;
    if (parser.isSet(o.limit)) {
        bool ok = false;
        limit = parser.value(o.limit).toLongLong(&ok);
        if (!ok || limit < 0)
            return HistorySession::usage(
                QStringLiteral("not a count: '%1'").arg(parser.value(o.limit)));
    }
    std::optional<LinkFormat> format;
    if (parser.isSet(o.format)) {
        format = LinkFormat::fromName(parser.value(o.format));
        if (!format)
            return HistorySession::usage(
                QStringLiteral("unknown format '%1' (formats: %2)")
                    .arg(parser.value(o.format), LinkFormat::names().join(QStringLiteral(", "))));
    }

    bool absent = false;
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    if (!store)
        return absent ? HistoryExit::kOk : HistoryExit::kFailed;
    EntryWriter writer(format);
    qint64 written = 0;
    for (qint64 last = 0; limit < 0 || written < limit;) {
        const int rows = int(limit < 0 ? kPageRows : qMin<qint64>(kPageRows, limit - written));
        const QVector<HistoryEntry> page = store->pageBefore(query, last, rows);
        for (const HistoryEntry &e : page) {
            if (!writer.write(e))
                return HistoryExit::kFailed;
        }
        written += page.size();
        if (page.size() < rows)
            break;
        last = page.last().id;
    }
    return writer.finish() ? HistoryExit::kOk : HistoryExit::kFailed;
}

} // namespace HistoryCommands
