/*
 * Prints uploads from the history for two subcommands, one that filters them and one that searches
 * for a text. The arguments become a HistoryQuery, a limit and perhaps a format, and all are
 * checked before the database is opened. The default lines and bare links take a fast way: slices
 * of rows become blocks of UTF-8 bytes, and an entry is built only for a row whose text may need
 * escaping. The other formats go page by page through an EntryWriter.
 */
#include "entrywriter.h"
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"
#include "localtimes.h"

#include "cli/output.h"
#include "history/historystore.h"
#include "history/slicedlisting.h"

namespace {

// Whether UTF-8 text from the history is as it will be written: valid, within the Basic
// Multilingual Plane, with no control character (nor tab) that escaping would change. Anything
// else takes the way of the other formats.
bool plain(const QByteArray &utf8)
{
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fail the
    // comparisons below.
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.constData());
    const auto *const end = p + utf8.size();
    // True when `n` continuation bytes come after `at`. The length is tested first, so a sequence
    // cut off at the end of the text is refused without reading past it.
    auto follows = [&end](const unsigned char *at, int n) {
        if (end - at <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
        }
        return true;
    };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && follows(p, 1) && (c != 0xC2 || p[1] > 0x9F)) {
            p += 2; // U+00A0 to U+07FF: the C1 controls below them are escaped
        } else if (c >= 0xE0 && c <= 0xEF && follows(p, 2) && (c != 0xE0 || p[1] >= 0xA0)
            && (c != 0xED || p[1] < 0xA0)) {
            p += 3; // U+0800 to U+FFFF, neither overlong nor a surrogate
        } else {
            // Four-byte sequences (0xF0 and up) end here as well as broken ones; the caller then
            // builds the entry.
            return false;
        }
    }
    return true;
}

// One slice of the default format or of url, the long listings, without building entries.
bool listedSlice(HistoryStore &store, const HistoryQuery &slice, qint64 limit, bool url,
    QByteArray *text, qint64 *entries)
{
    const EntryWriter writer(
        url ? std::optional<LinkFormat>(LinkFormat(LinkFormat::Url)) : std::nullopt);
    // format() changes the cache inside, so each slice has its own.
    LocalTimes times;
    QByteArray block;
    qint64 count = 0;
    const bool ok = store.forEachListed(slice, limit,
        url ? HistoryStore::ListedColumns::Link
            : HistoryStore::ListedColumns::TimeHostStateNameLink,
        [&](const HistoryStore::Listed &e) {
            // One such field sends the whole row the slow way, fetched by its id. Either way the
            // row adds one line break and counts once, which keeps `text` and `entries` in step
            // for the cut in listFast.
            if (!plain(e.link) || !plain(e.name) || !plain(e.host)) {
                const std::optional<HistoryEntry> entry = store.entry(e.id);
                if (entry)
                    block += (url ? writer.linkOf(*entry) : EntryWriter::textLine(*entry)).toUtf8();
            } else if (url) {
                block += e.link;
            } else {
                // The time is ASCII, so Latin-1 gives the same bytes as UTF-8.
                block += times.format(e.timeMs).toLatin1();
                block += '\t';
                block += e.host;
                block += '\t';
                block += CheckStates::word(e.check).toLatin1();
                block += '\t';
                block += e.name;
                block += '\t';
                block += e.link;
            }
            block += '\n';
            ++count;
            return true;
        });
    *text = block;
    *entries = count;
    return ok;
}

// The first `lines` lines of `text`.
QByteArray firstLines(const QByteArray &text, qint64 lines)
{
    // `end` stays just past a line break, so the cut falls between lines. The text has to end in a
    // line break, as the blocks of listedSlice do: without one indexOf gives -1 and `end` drops
    // back to 0. A count of zero or less gives an empty text.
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
            // With a limit of 5, a first block of 3 entries leaves 2, and a next block of 4 is cut
            // to its first 2 lines. A negative limit never cuts.
            const bool cut = limit >= 0 && entries > left;
            if (!text.isEmpty())
                written = Output::utf8(cut ? firstLines(text, left) : text);
            left -= entries;
            return written;
        },
        &error);
    if (!ok)
        Output::complain(QStringLiteral("cannot read the history: ") + error);
    // The status needs both the result of the run and that of the last write.
    return ok && written ? HistoryExit::kOk : HistoryExit::kFailed;
}

// Rows fetched at a time: one query per page keeps memory flat on any history.
constexpr int kPageRows = 2000;

// One set of options for both subcommands. Search adds only `limit` and `format` to its parser, so
// the other three may be asked for only when listing.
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
        // Refuses what is no number, what does not fit 64 bits and what is negative, since a
        // negative limit means none to the code below. 0 is accepted and prints no uploads.
        if (!ok || *limit < 0) {
            HistorySession::usage(QStringLiteral("not a count: '%1'").arg(parser.value(o.limit)));
            return false;
        }
    }
    // Without --format the caller's optional stays empty, which stands for the default lines.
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
        // A limit of 4500 fetches 2000, 2000 and then 500 rows, so no page goes past the limit.
        const int rows = int(limit < 0 ? kPageRows : qMin<qint64>(kPageRows, limit - written));
        const QVector<HistoryEntry> page = store.pageBefore(query, last, rows);
        for (const HistoryEntry &e : page) {
            if (!writer.write(e))
                return HistoryExit::kFailed;
        }
        written += page.size();
        // A page that is not full is the last one. Beyond this test the page holds at least one
        // row, because `rows` is never 0 inside the loop, so last() is valid.
        if (page.size() < rows)
            break;
        last = page.last().id;
    }
    // Reached even when no entry was written; a failure here fails the command too.
    return writer.finish() ? HistoryExit::kOk : HistoryExit::kFailed;
}

} // namespace

namespace HistoryCommands {

// `search` picks the subcommand, and with it the options the parser knows and whether one TEXT or
// no positional argument is expected. Returns the exit status.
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
    // The filters are read only when listing: QCommandLineParser warns when asked for an option
    // that was not added to it.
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
    // No history yet counts as an empty one: nothing is printed and the status is success.
    if (!store)
        return absent ? HistoryExit::kOk : HistoryExit::kFailed;
    // Only no format or Url gets past this test, so has_value() alone tells listFast which of the
    // two it is.
    if (!format || format->kind() == LinkFormat::Url)
        return listFast(*store, query, limit, format.has_value());
    return listEntries(*store, query, limit, *format);
}

} // namespace HistoryCommands
