#include "entrywriter.h"
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"
#include "localtimes.h"

#include "cli/output.h"
#include "history/historystore.h"
#include "history/slicedlisting.h"

namespace {

// Whether a text from the history holds nothing that escaping would change, beside `tabs`
// tabs of the listing's own.
bool plain(const QString &text, int tabs)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\t')
            --tabs;
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || c.isSurrogate())
            return false;
    }
    return tabs == 0;
}

// One slice of the default format or of url, the long listings, without building entries: a
// text that needs escaping takes the way of the other formats.
bool listedSlice(HistoryStore &store, const HistoryQuery &slice, qint64 limit, bool url,
    QByteArray *text, qint64 *entries)
{
    const EntryWriter writer(
        url ? std::optional<LinkFormat>(LinkFormat(LinkFormat::Url)) : std::nullopt);
    LocalTimes times;
    QString block;
    qint64 count = 0;
    const bool ok = store.forEachListed(slice, limit,
        url ? HistoryStore::ListedText::Link : HistoryStore::ListedText::HostStateNameLink,
        [&](qint64 id, qint64 timeMs, const QString &listed) {
            if (!plain(listed, url ? 0 : 3)) {
                const std::optional<HistoryEntry> e = store.entry(id);
                if (e)
                    block += url ? writer.linkOf(*e) : EntryWriter::textLine(*e);
            } else if (url) {
                block += listed;
            } else {
                block += times.format(timeMs);
                block += QLatin1Char('\t');
                block += listed;
            }
            block += QLatin1Char('\n');
            ++count;
            return true;
        });
    *text = block.toUtf8();
    *entries = count;
    return ok;
}

// The first `lines` lines of `text`.
QByteArray firstLines(const QByteArray &text, qint64 lines)
{
    qint64 end = 0;
    for (; lines > 0 && end < text.size(); --lines)
        end = text.indexOf('\n', int(end)) + 1;
    return text.left(int(end));
}

int listFast(HistoryStore &store, const HistoryQuery &query, qint64 limit, bool url)
{
    qint64 left = limit;
    bool written = true;
    QString error;
    const bool ok = SlicedListing::run(
        store, query, limit,
        [url](HistoryStore &sliceStore, const HistoryQuery &slice, qint64 sliceLimit,
            QByteArray *text, qint64 *entries) {
            return listedSlice(sliceStore, slice, sliceLimit, url, text, entries);
        },
        [&](const QByteArray &text, qint64 entries) {
            const bool cut = limit >= 0 && entries > left;
            if (!text.isEmpty())
                written = Output::utf8(cut ? firstLines(text, left) : text);
            left -= entries;
            return written;
        },
        &error);
    if (!ok)
        Output::complain(QStringLiteral("cannot read the history: ") + error);
    return ok && written ? HistoryExit::kOk : HistoryExit::kFailed;
}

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

// --limit and --format; false (reported) when either is not understood.
bool readLimitAndFormat(const QCommandLineParser &parser, const ListOptions &o, qint64 *limit,
    std::optional<LinkFormat> *format)
{
    if (parser.isSet(o.limit)) {
        bool ok = false;
        *limit = parser.value(o.limit).toLongLong(&ok);
        if (!ok || *limit < 0) {
            HistorySession::usage(QStringLiteral("not a count: '%1'").arg(parser.value(o.limit)));
            return false;
        }
    }
    if (parser.isSet(o.format)) {
        *format = LinkFormat::fromName(parser.value(o.format));
        if (!*format) {
            HistorySession::usage(
                QStringLiteral("unknown format '%1' (formats: %2)")
                    .arg(parser.value(o.format), LinkFormat::names().join(QStringLiteral(", "))));
            return false;
        }
    }
    return true;
}

// The other formats, a page of entries at a time.
int listEntries(
    HistoryStore &store, const HistoryQuery &query, qint64 limit, const LinkFormat &format)
{
    EntryWriter writer(format);
    qint64 written = 0;
    for (qint64 last = 0; limit < 0 || written < limit;) {
        const int rows = int(limit < 0 ? kPageRows : qMin<qint64>(kPageRows, limit - written));
        const QVector<HistoryEntry> page = store.pageBefore(query, last, rows);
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
    std::optional<LinkFormat> format;
    if (!readLimitAndFormat(parser, o, &limit, &format))
        return HistoryExit::kUsage;

    bool absent = false;
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    if (!store)
        return absent ? HistoryExit::kOk : HistoryExit::kFailed;
    if (!format || format->kind() == LinkFormat::Url)
        return listFast(*store, query, limit, format.has_value());
    return listEntries(*store, query, limit, *format);
}

} // namespace HistoryCommands
