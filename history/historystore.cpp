#include "historystore.h"

#include "historyschema.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <limits>

namespace {

// SQLite's primary result codes that mean the file is not a sound database.
const QStringList kCorruptCodes = {QStringLiteral("11"), QStringLiteral("26")};

const char kColumns[] = "id, time, path, name, size, mtime, sha256, host, link, location_removed,"
                        " program, check_state, checked_at, predecessor,"
                        " (SELECT MIN(s.id) FROM uploads s WHERE s.predecessor = uploads.id)";

QVariant msOf(const QDateTime &time)
{
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QVariant::LongLong);
}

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
    e.check = state >= 0 && state <= 3 ? CheckState(state) : CheckState::Unchecked;
    e.checkedAt = timeOf(q.value(12));
    e.predecessor = q.value(13).toLongLong();
    e.successor = q.value(14).toLongLong();
    return e;
}

QString likePattern(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The WHERE clause of a query: fixed fragments only, every value bound afterwards by bind().
enum class Keyset { None, Before, After };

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
    if (keyset == Keyset::Before)
        parts << QStringLiteral("id < :key");
    else if (keyset == Keyset::After)
        parts << QStringLiteral("id > :key");
    return parts.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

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
}

QString asideName(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

struct HistoryStore::Private
{
    QString path;
    QString connection;
    QString error;
    QString movedAside;
    bool open = false;

    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
    bool prepare(QSqlQuery &q, const QString &sql);
    bool exec(QSqlQuery &q);
    bool openOnce(bool &corrupt);
    void close();
    bool moveAside();
    void createFile();
    QVector<HistoryEntry> select(QSqlQuery &q);
    int remove(const QString &where, const QVariant &value);
};

bool HistoryStore::Private::prepare(QSqlQuery &q, const QString &sql)
{
    if (q.prepare(sql))
        return true;
    error = q.lastError().text();
    return false;
}

bool HistoryStore::Private::exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    error = q.lastError().text();
    return false;
}

bool HistoryStore::Private::openOnce(bool &corrupt)
{
    corrupt = false;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // A read-only file still lists: only its writes fail, each with its own error.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL"))
        && kCorruptCodes.contains(q.lastError().nativeErrorCode())) {
        corrupt = true;
        error = q.lastError().text();
        return false;
    }
    q.finish();
    // Listings read through the page cache without a copy per page. With the log, NORMAL syncs
    // at checkpoints only: a commit survives the program being killed, and costs no fsync.
    q.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
    q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    QSqlError failure;
    // Reading the schema finds a damaged file before the first upload is refused by it.
    if (HistorySchema::migrate(db, failure)
        && q.exec(QStringLiteral("SELECT 1 FROM uploads LIMIT 1")))
        return true;
    if (!failure.isValid())
        failure = q.lastError();
    corrupt = kCorruptCodes.contains(failure.nativeErrorCode());
    error = failure.text();
    return false;
}

void HistoryStore::Private::close()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    open = false;
}

bool HistoryStore::Private::moveAside()
{
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside)) {
        error = QStringLiteral("history database is corrupt and cannot be moved aside: ") + error;
        return false;
    }
    // The log belongs to the file it was written for; the index is rebuilt from nothing.
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    movedAside = aside;
    return true;
}

// Created before SQLite sees it, so no other user can read it for a moment; SQLite gives its
// log and index the same mode.
void HistoryStore::Private::createFile()
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QVector<HistoryEntry> HistoryStore::Private::select(QSqlQuery &q)
{
    QVector<HistoryEntry> entries;
    q.setForwardOnly(true);
    if (!exec(q))
        return entries;
    while (q.next())
        entries.append(entryOf(q));
    return entries;
}

int HistoryStore::Private::remove(const QString &where, const QVariant &value)
{
    QSqlDatabase database = db();
    QSqlQuery q(database);
    if (!prepare(q, QStringLiteral("DELETE FROM uploads") + where))
        return -1;
    if (value.isValid())
        q.bindValue(0, value);
    if (!exec(q))
        return -1;
    return q.numRowsAffected();
}

HistoryStore::HistoryStore(const QString &path) : d(new Private)
{
    static QAtomicInteger<quint64> serial;
    d->path = path;
    d->connection = QStringLiteral("quorbel-history-%1").arg(++serial);
}

HistoryStore::~HistoryStore()
{
    if (QSqlDatabase::contains(d->connection))
        d->close();
}

bool HistoryStore::open()
{
    if (d->open)
        return true;
    const QFileInfo info(d->path);
    if (!QDir().mkpath(info.absolutePath())) {
        d->error = QStringLiteral("cannot create the folder ") + info.absolutePath();
        return false;
    }
    QFile::setPermissions(
        info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bool corrupt = false;
    d->createFile();
    d->open = d->openOnce(corrupt);
    if (!d->open && corrupt) {
        d->close();
        if (d->moveAside()) {
            d->createFile();
            d->open = d->openOnce(corrupt);
        }
    }
    if (!d->open)
        d->close();
    return d->open;
}

bool HistoryStore::isOpen() const
{
    return d->open;
}

QString HistoryStore::path() const
{
    return d->path;
}

QString HistoryStore::errorText() const
{
    return d->error;
}

QString HistoryStore::movedAsideTo() const
{
    return d->movedAside;
}

std::optional<qint64> HistoryStore::record(const HistoryEntry &e)
{
    if (!d->open)
        return std::nullopt;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(q,
            QStringLiteral("INSERT INTO uploads (time, path, name, size, mtime, sha256, host, link,"
                           " location_removed, program, check_state, checked_at, predecessor)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")))
        return std::nullopt;
    q.addBindValue(msOf(e.time.isValid() ? e.time : QDateTime::currentDateTimeUtc()));
    q.addBindValue(e.path);
    q.addBindValue(e.name);
    q.addBindValue(e.size);
    q.addBindValue(msOf(e.mtime));
    q.addBindValue(e.sha256.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(e.sha256));
    q.addBindValue(e.host);
    q.addBindValue(e.link);
    q.addBindValue(e.locationRemoved ? 1 : 0);
    q.addBindValue(e.program);
    q.addBindValue(int(e.check));
    q.addBindValue(msOf(e.checkedAt));
    q.addBindValue(e.predecessor > 0 ? QVariant(e.predecessor) : QVariant(QVariant::LongLong));
    // One statement is one transaction of its own in SQLite: committed, or not there at all.
    if (d->exec(q))
        return q.lastInsertId().toLongLong();
    if (!kCorruptCodes.contains(q.lastError().nativeErrorCode()) || !d->movedAside.isEmpty())
        return std::nullopt;
    // Damage found only now: the file goes aside and the entry opens a new one.
    q = QSqlQuery();
    d->close();
    if (!d->moveAside())
        return std::nullopt;
    open();
    return record(e);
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
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? -1 : limit);
    q.bindValue(QStringLiteral(":offset"), qMax(0, offset));
    return d->select(q);
}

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
    q.bindValue(
        QStringLiteral(":key"), beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? -1 : limit);
    return d->select(q);
}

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

bool HistoryStore::forEachListed(
    const HistoryQuery &query, qint64 limit, ListedText text, const ListedRow &row)
{
    if (!d->open)
        return false;
    // The words are CheckStates::word's, so the two listings cannot differ.
    const QString joined = text == ListedText::Link
        ? QStringLiteral("link")
        : QStringLiteral("host || char(9) || CASE check_state WHEN 1 THEN '%1' WHEN 2 THEN '%2' "
                         "WHEN 3 THEN '%3' ELSE '%4' END || char(9) || name || char(9) || link")
              .arg(CheckStates::word(CheckState::Alive), CheckStates::word(CheckState::Dead),
                  CheckStates::word(CheckState::Unreachable),
                  CheckStates::word(CheckState::Unchecked));
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!d->prepare(q,
            QStringLiteral("SELECT id, time, ") + joined + QStringLiteral(" FROM uploads")
                + whereOf(query) + QStringLiteral(" ORDER BY id DESC LIMIT :limit")))
        return false;
    bind(q, query);
    q.bindValue(QStringLiteral(":limit"), limit < 0 ? qint64(-1) : limit);
    if (!d->exec(q))
        return false;
    while (q.next()) {
        if (!row(q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString()))
            break;
    }
    return true;
}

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

bool HistoryStore::setCheck(qint64 id, CheckState state, const QDateTime &at)
{
    if (!d->open)
        return false;
    QSqlDatabase db = d->db();
    QSqlQuery q(db);
    if (!d->prepare(
            q, QStringLiteral("UPDATE uploads SET check_state = ?, checked_at = ? WHERE id = ?")))
        return false;
    q.addBindValue(int(state));
    q.addBindValue(msOf(at));
    q.addBindValue(id);
    return d->exec(q) && q.numRowsAffected() == 1;
}

int HistoryStore::forget(const QVector<qint64> &ids)
{
    if (!d->open)
        return -1;
    QSqlDatabase db = d->db();
    if (!db.transaction()) {
        d->error = db.lastError().text();
        return -1;
    }
    int removed = 0;
    for (const qint64 id : ids) {
        const int n = d->remove(QStringLiteral(" WHERE id = ?"), id);
        if (n < 0) {
            db.rollback();
            return -1;
        }
        removed += n;
    }
    if (!db.commit()) {
        d->error = db.lastError().text();
        db.rollback();
        return -1;
    }
    return removed;
}

int HistoryStore::forgetBefore(const QDateTime &before)
{
    return d->open ? d->remove(QStringLiteral(" WHERE time < ?"), before.toMSecsSinceEpoch()) : -1;
}

int HistoryStore::forgetAll()
{
    return d->open ? d->remove(QString(), QVariant()) : -1;
}
