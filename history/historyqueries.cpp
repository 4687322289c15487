/*
 * Reads the uploads table, newest id first wherever a list comes back. A HistoryQuery becomes SQL
 * in two halves: whereOf() adds a fragment for each part that is set, and bind() supplies the
 * values under the same conditions, so the two must change together. Whole entries are selected
 * through kColumns and built by Private::select() and entryOf(), while forEachListed() hands raw
 * bytes to a callback. An empty list can also mean a closed store or a failed statement.
 */
#include "historystore_p.h"

#include <QSqlError>
#include <QStringList>
#include <QVariant>

#include <limits>

// The queries of HistoryStore: listings, look-ups and the successor chain.

namespace {

// entryOf() reads these by position, 0 to 14, so a change of order or number must be made there
// too. The last one is the oldest replacement: when entries 7 and 9 both have predecessor 4, entry
// 4 gets successor 7. Without any it is NULL, which reads as 0.
const char kColumns[] = "id, time, path, name, size, mtime, sha256, host, link, location_removed,"
                        " program, check_state, checked_at, predecessor,"
                        " (SELECT MIN(s.id) FROM uploads s WHERE s.predecessor = uploads.id)";

QDateTime timeOf(const QVariant &value)
{
    return value.isNull() ? QDateTime()
                          : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

HistoryEntry entryOf(const QSqlQuery &q)
{
    HistoryEntry e;
    e.id = q.value(0).toLongLong();
    e.time = timeOf(q.value(1));
    e.path = q.value(2).toString();
    e.name = q.value(3).toString();
    e.size = q.value(4).toLongLong();
    e.mtime = timeOf(q.value(5));
    e.sha256 = q.value(6).toByteArray();
    e.host = q.value(7).toString();
    e.link = q.value(8).toString();
    e.locationRemoved = q.value(9).toBool();
    e.program = q.value(10).toString();
    const int state = q.value(11).toInt();
    // The column is a plain integer, so a number outside the enumeration, such as 5, reads as
    // Unchecked.
    e.check = state >= 0 && state <= 3 ? CheckState(state) : CheckState::Unchecked;
    e.checkedAt = timeOf(q.value(12));
    e.predecessor = q.value(13).toLongLong();
    e.successor = q.value(14).toLongLong();
    return e;
}

// Makes a "contains" pattern in which the user's own wildcards stand for themselves: 50%_a becomes
// %50\%\_a%. It relies on the ESCAPE clause in whereOf().
QString likePattern(const QString &text)
{
    QString escaped = text;
    // The backslash goes first; later it would double the ones added for % and _.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The WHERE clause of a query: fixed fragments only, every value bound afterwards by bind().
enum class Keyset { None, Before, After };

// Starts with a space so that it can follow the table name directly: a host and deadOnly give "
// WHERE host = :host AND check_state = :dead", an empty query gives nothing.
QString whereOf(const HistoryQuery &query, Keyset keyset = Keyset::None)
{
    QStringList parts;
    if (!query.text.isEmpty())
        // The name is the path's last part: the path alone finds it, at two thirds the cost.
        parts << QStringLiteral("(path LIKE :text ESCAPE '\\' OR link LIKE :text ESCAPE '\\')");
    if (!query.host.isEmpty())
        parts << QStringLiteral("host = :host");
    if (query.since.isValid())
        parts << QStringLiteral("time >= :since");
    if (query.before.isValid())
        parts << QStringLiteral("time < :before");
    if (query.deadOnly)
        parts << QStringLiteral("check_state = :dead");
    // toId alone switches the slice on; fromId without it has no effect. From 100 to 200 takes ids
    // 100 to 199, so the next slice can start at 200 without overlap.
    if (query.toId > 0)
        parts << QStringLiteral("id >= :from AND id < :to");
    if (keyset == Keyset::Before)
        parts << QStringLiteral("id < :key");
    else if (keyset == Keyset::After)
        parts << QStringLiteral("id > :key");
    return parts.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

// Call after prepare(). The placeholders :key, :limit and :offset are not bound here; the callers
// that add them bind them.
void bind(QSqlQuery &q, const HistoryQuery &query)
{
    if (!query.text.isEmpty())
        q.bindValue(QStringLiteral(":text"), likePattern(query.text));
    if (!query.host.isEmpty())
        q.bindValue(QStringLiteral(":host"), query.host);
    if (query.since.isValid())
        q.bindValue(QStringLiteral(":since"), query.since.toMSecsSinceEpoch());
    if (query.before.isValid())
        q.bindValue(QStringLiteral(":before"), query.before.toMSecsSinceEpoch());
    if (query.deadOnly)
        q.bindValue(QStringLiteral(":dead"), int(CheckState::Dead));
    if (query.toId > 0) {
        q.bindValue(QStringLiteral(":from"), query.fromId);
        q.bindValue(QStringLiteral(":to"), query.toId);
    }
}

} // namespace

// Runs a query already prepared and bound. On failure the list is empty and the reason is in
// error.
QVector<HistoryEntry> HistoryStore::Private::select(QSqlQuery &q)
{
    QVector<HistoryEntry> entries;
    // Rows are read once in order, so Qt need not keep those already passed.
    q.setForwardOnly(true);
    if (!exec(q))
        return entries;
    while (q.next())
        entries.append(entryOf(q));
    return entries;
}

QVector<HistoryEntry> HistoryStore::page(const HistoryQuery &query, int offset, int limit)
{
    if (!d->open)
        return {};
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT ") + QLatin1String(kColumns) + QStringLiteral(" FROM uploads")
                + whereOf(query) + QStringLiteral(" ORDER BY id DESC LIMIT :limit OFFSET :offset")))
        return {};
    bind(q, query);
    // SQLite takes a negative LIMIT as no limit.
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? -1 : limit);
    // SQLite steps over the skipped rows one by one, so a far page costs more than a near one, and
    // an upload recorded between two calls shifts the pages. pageBefore() has neither trouble.
    q.bindValue(QStringLiteral(":offset"), qMax(0, offset));
    return d->select(q);
}

// Pages by id instead of by offset: the caller passes the last id it got. With ids 1 to 10 and a
// limit of 4, beforeId 0 gives 10 to 7, then 7 gives 6 to 3, and 3 gives 2 and 1.
QVector<HistoryEntry> HistoryStore::pageBefore(
    const HistoryQuery &query, qint64 beforeId, int limit)
{
    if (!d->open)
        return {};
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT ") + QLatin1String(kColumns) + QStringLiteral(" FROM uploads")
                + whereOf(query, Keyset::Before)
                + QStringLiteral(" ORDER BY id DESC LIMIT :limit")))
        return {};
    bind(q, query);
    // Zero or less means from the newest on: the key becomes the largest id, which keeps the SQL
    // the same.
    q.bindValue(
        QStringLiteral(":key"), beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? -1 : limit);
    return d->select(q);
}

// Has no limit: every matching entry newer than afterId comes back.
QVector<HistoryEntry> HistoryStore::pageAfter(const HistoryQuery &query, qint64 afterId)
{
    if (!d->open)
        return {};
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT ") + QLatin1String(kColumns) + QStringLiteral(" FROM uploads")
                + whereOf(query, Keyset::After) + QStringLiteral(" ORDER BY id DESC")))
        return {};
    bind(q, query);
    q.bindValue(QStringLiteral(":key"), afterId);
    return d->select(q);
}

// Streams rows to the callback without building a list. False means that the store is closed or
// the statement could not start; a callback that stops early still gives true.
bool HistoryStore::forEachListed(
    const HistoryQuery &query, qint64 limit, ListedColumns columns, const ListedRow &row)
{
    if (!d->open)
        return false;
    const bool all = columns == ListedColumns::TimeHostStateNameLink;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The casts to BLOB hand over the stored text bytes, sparing a conversion to QString for each
    // row.
    if (!d->prepare(q,
            QStringLiteral("SELECT id, CAST(link AS BLOB)")
                + (all ? QStringLiteral(", time, CAST(host AS BLOB), check_state, "
                                        "CAST(name AS BLOB)")
                       : QString())
                + QStringLiteral(" FROM uploads") + whereOf(query)
                + QStringLiteral(" ORDER BY id DESC LIMIT :limit")))
        return false;
    bind(q, query);
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? qint64(-1) : limit);
    if (!d->exec(q))
        return false;
    // One object is filled again for each row, so a callback must copy what it wants to keep. With
    // the short column set, the fields other than id and link keep their initial values.
    Listed listed;
    while (q.next()) {
        listed.id = q.value(0).toLongLong();
        listed.link = q.value(1).toByteArray();
        if (all) {
            listed.timeMs = q.value(2).toLongLong();
            listed.host = q.value(3).toByteArray();
            const int state = q.value(4).toInt();
            listed.check = state >= 0 && state <= 3 ? CheckState(state) : CheckState::Unchecked;
            listed.name = q.value(5).toByteArray();
        }
        if (!row(listed))
            break;
    }
    return true;
}

bool HistoryStore::idSpan(qint64 *lowest, qint64 *highest)
{
    // Apart, each is one step down the table's tree; together they would read all of it.
    if (!d->open)
        return false;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT (SELECT MIN(id) FROM uploads), (SELECT MAX(id) FROM uploads)"))
        || !d->exec(q) || !q.next())
        return false;
    // MIN of an empty table is NULL. The span is then 1 to 0, so a loop from lowest to highest
    // runs zero times.
    const bool empty = q.value(0).isNull();
    *lowest = empty ? 1 : q.value(0).toLongLong();
    *highest = empty ? 0 : q.value(1).toLongLong();
    return true;
}

// Gives 0 on failure as well as when nothing matches.
qint64 HistoryStore::count(const HistoryQuery &query)
{
    if (!d->open)
        return 0;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q, QStringLiteral("SELECT COUNT(*) FROM uploads") + whereOf(query)))
        return 0;
    bind(q, query);
    if (!d->exec(q) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

std::optional<HistoryEntry> HistoryStore::entry(qint64 id)
{
    if (!d->open)
        return std::nullopt;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT ") + QLatin1String(kColumns)
                + QStringLiteral(" FROM uploads WHERE id = ?")))
        return std::nullopt;
    q.addBindValue(id);
    const QVector<HistoryEntry> found = d->select(q);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The match is exact, and links are not unique in the table, so several entries may come back.
QVector<HistoryEntry> HistoryStore::entriesWithLink(const QString &link)
{
    if (!d->open)
        return {};
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("SELECT ") + QLatin1String(kColumns)
                + QStringLiteral(" FROM uploads WHERE link = ? ORDER BY id DESC")))
        return {};
    q.addBindValue(link);
    return d->select(q);
}

// Follows predecessor links forward, taking the newest replacement at each step, unlike the
// successor field, which names the oldest. If 7 and 9 replaced 4, and 12 replaced 9, the walk from
// 4 goes to 9 and ends with 12. Nothing is returned when the entry was never replaced; a statement
// that fails midway ends the walk with the last entry found.
std::optional<HistoryEntry> HistoryStore::newestSuccessor(qint64 id)
{
    std::optional<HistoryEntry> newest;
    QVector<qint64> seen {id};
    for (;;) {
        QSqlDatabase db = d->db();
        QSqlQuery q(db);
        if (!d->open
            || !d->prepare(q,
                QStringLiteral("SELECT ") + QLatin1String(kColumns)
                    + QStringLiteral(
                        " FROM uploads WHERE predecessor = ? ORDER BY id DESC LIMIT 1")))
            return newest;
        q.addBindValue(seen.last());
        const QVector<HistoryEntry> next = d->select(q);
        // A chain never loops by construction; a file edited by hand might.
        if (next.isEmpty() || seen.contains(next.first().id))
            return newest;
        newest = next.first();
        seen.append(newest->id);
    }
}
