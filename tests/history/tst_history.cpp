// The history record: the store, its schema and migration, a database that cannot be used
// (corrupt, read-only, full, locked), the recorder, and QUORBEL_HISTORY=off.
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "support/cliprocess.h"
#include "support/relayprocess.h"
#include "support/scopedenv.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <thread>

#include <unistd.h>

namespace {

// Tests the upload history at three levels: HistoryStore called directly, HistoryRecorder fed from
// one or more threads, and the command-line program and the window run against a database broken
// on purpose. Each test works in a new temporary directory, and sample() derives its entries from
// a number and this start time, so expected ids, times and texts can be worked out by hand. Tests
// that open their own SQL connection must drop its handles before they remove it. LockHolder
// supplies a lock held by a real second process.
const QDateTime kT0 = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Entry n lies n minutes after kT0: sample(3) has the time 08:03, the size 1003, the name "shot
// 3.png" and a link ending in "/ali/shot3.png". The name has a space and the link has none, so a
// search for "shot 3" can match the name or path but not the link. The host is part of the link,
// which lets a text search find it there.
HistoryEntry sample(int n, const QString &host = QStringLiteral("ali"))
{
    HistoryEntry e;
    e.time = kT0.addSecs(n * 60);
    e.path = QStringLiteral("/home/u/shots/shot %1.png").arg(n);
    e.name = QStringLiteral("shot %1.png").arg(n);
    e.size = 1000 + n;
    e.mtime = kT0.addDays(-1).addSecs(n);
    e.sha256 = QByteArray(32, char(n));
    e.host = host;
    e.link = QStringLiteral("https://img.example/%1/shot%2.png").arg(host).arg(n);
    e.program = QStringLiteral("quorbel-upload");
    return e;
}

QList<qint64> idsOf(const QVector<HistoryEntry> &entries)
{
    QList<qint64> ids;
    for (const HistoryEntry &e : entries)
        ids << e.id;
    return ids;
}

// Reads the schema version through a connection of its own, without HistoryStore, so that opening
// a store cannot change the answer. Returns -1 when the file cannot be opened or the query fails.
int userVersion(const QString &path)
{
    int version = -1;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
                version = q.value(0).toInt();
        }
        db.close();
    }
    // Comes after the inner block because Qt wants no QSqlDatabase or QSqlQuery left on a
    // connection when it is removed; the name "probe" is then free for the next call.
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return version;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each data row,
// so rows do not see one another's database. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending.
class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void entryRoundTrip();
    void listingsNewestFirst_data();
    void listingsNewestFirst();
    void pagingAgreesWithKeyset();
    void successorsAndChecks();
    void forgetting();
    void fileModes();
    void migratesFromVersion1();
    void newerVersionLeftAlone();
    void corruptFileMovedAside_data();
    void corruptFileMovedAside();
    void recorderFromManyThreads();
    void recorderOffRecordsNothing();
    void lockedDatabaseWaitsThenRecords();
    void lockedTooLongLosesWithOneProblem();
    void lockedForGoodCostsOneBound();
    void uploadsUnaffected_data();
    void uploadsUnaffected();

private:
    // Held by pointer so that each test gets a new directory; null outside the span from init() to
    // cleanup().
    std::unique_ptr<QTemporaryDir> dir;
    // The subfolder does not exist in a new directory: HistoryStore::open() has to create it, and
    // a test that writes the file itself must call mkpath() first.
    QString dbPath() const { return dir->filePath(QStringLiteral("quorbel/history.sqlite")); }
};

void TestHistory::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestHistory::cleanup()
{
    // Deletes the directory with the database in it. Stores and recorders are locals of the test
    // functions, so they are gone by now.
    dir.reset();
}

void TestHistory::entryRoundTrip()
{
    HistoryStore store(dbPath());
    QVERIFY2(store.open(), qPrintable(store.errorText()));
    // The host in mixed case, and below a name with quotes and non-ASCII letters, must come back
    // exactly as given.
    HistoryEntry e = sample(7, QStringLiteral("BaiDu"));
    e.name = QStringLiteral("猫 \"1\".png");
    e.locationRemoved = true;
    e.program = QStringLiteral("quorbel");
    const std::optional<qint64> id = store.record(e);
    QVERIFY(id && *id > 0);
    const std::optional<HistoryEntry> back = store.entry(*id);
    QVERIFY(back);
    QCOMPARE(back->id, *id);
    QCOMPARE(back->time, e.time);
    // QDateTime's equality compares instants, so a local time for the same moment would pass the
    // line above; the time spec needs its own check.
    QCOMPARE(back->time.timeSpec(), Qt::UTC);
    QCOMPARE(back->path, e.path);
    QCOMPARE(back->name, e.name);
    QCOMPARE(back->size, e.size);
    QCOMPARE(back->mtime, e.mtime);
    QCOMPARE(back->sha256, e.sha256);
    QCOMPARE(back->host, e.host);
    QCOMPARE(back->link, e.link);
    QCOMPARE(back->locationRemoved, true);
    QCOMPARE(back->program, e.program);
    // The entry was recorded without a check or a predecessor: it reads back as unchecked, with an
    // invalid check time, and 0 stands for no neighbour on either side.
    QCOMPARE(back->check, CheckState::Unchecked);
    QVERIFY(!back->checkedAt.isValid());
    QCOMPARE(back->predecessor, 0);
    QCOMPARE(back->successor, 0);
}

// The expected ids rely on a new database numbering its entries from 1, which
// listingsNewestFirst() asserts while it records them.
void TestHistory::listingsNewestFirst_data()
{
    QTest::addColumn<HistoryQuery>("query");
    QTest::addColumn<QList<qint64>>("ids");
    // Entries 1..6; hosts ali except 2 and 5 (BaiDu); entry 4 checked dead.
    QTest::addRow("all") << HistoryQuery() << QList<qint64>({6, 5, 4, 3, 2, 1});
    HistoryQuery host;
    host.host = QStringLiteral("BaiDu");
    QTest::addRow("host") << host << QList<qint64>({5, 2});
    HistoryQuery since;
    // 08:04 is the time of entry 4 itself, so its presence in the result shows that the bound is
    // inclusive.
    since.since = kT0.addSecs(4 * 60);
    QTest::addRow("since, inclusive") << since << QList<qint64>({6, 5, 4});
    HistoryQuery before;
    // 08:03 is the time of entry 3, which must be missing: this bound is exclusive.
    before.before = kT0.addSecs(3 * 60);
    QTest::addRow("before, exclusive") << before << QList<qint64>({2, 1});
    HistoryQuery dead;
    dead.deadOnly = true;
    QTest::addRow("dead") << dead << QList<qint64>({4});
    HistoryQuery name;
    name.text = QStringLiteral("SHOT 3");
    QTest::addRow("name, any case") << name << QList<qint64>({3});
    HistoryQuery link;
    // The slashes keep the host field itself from matching, and the lower case shows that links
    // too are searched without regard to case.
    link.text = QStringLiteral("/baidu/");
    QTest::addRow("text in link") << link << QList<qint64>({5, 2});
    HistoryQuery path;
    path.text = QStringLiteral("/home/u/");
    QTest::addRow("text in path") << path << QList<qint64>({6, 5, 4, 3, 2, 1});
    // LIKE's own wildcards are searched for as themselves.
    HistoryQuery percent;
    // Entry 6 alone has a percent sign, in the name and path the test gives it; taken as a
    // wildcard the text would match all six.
    percent.text = QStringLiteral("%");
    QTest::addRow("percent literal") << percent << QList<qint64>({6});
    HistoryQuery underscore;
    // As a LIKE pattern this would match the "t 1" in "shot 1.png"; taken literally it matches
    // nothing.
    underscore.text = QStringLiteral("t_1");
    QTest::addRow("underscore literal") << underscore << QList<qint64>();
    HistoryQuery both;
    // Filters combine with AND: the host leaves 1, 3, 4 and 6, and the time bound of 08:03 then
    // drops 1.
    both.host = QStringLiteral("ali");
    both.text = QStringLiteral("shot");
    both.since = kT0.addSecs(3 * 60);
    QTest::addRow("combined") << both << QList<qint64>({6, 4, 3});
}

void TestHistory::listingsNewestFirst()
{
    QFETCH(HistoryQuery, query);
    QFETCH(QList<qint64>, ids);
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    for (int n = 1; n <= 6; ++n) {
        HistoryEntry e
            = sample(n, n == 2 || n == 5 ? QStringLiteral("BaiDu") : QStringLiteral("ali"));
        if (n == 6) {
            e.name = QStringLiteral("100% shot.png");
            e.path = QStringLiteral("/home/u/shots/100% shot.png");
        }
        // Pins the id to n, on which the id lists of the data rows and the setCheck() call below
        // depend.
        QCOMPARE(store.record(e), std::optional<qint64>(n));
    }
    QVERIFY(store.setCheck(4, CheckState::Dead, kT0.addDays(1)));
    // A limit of -1 means no limit, and an id of 0 starts pageBefore() at the newest entry. Both
    // listings and count() must agree on the same filter.
    QCOMPARE(idsOf(store.page(query, 0, -1)), ids);
    QCOMPARE(idsOf(store.pageBefore(query, 0, -1)), ids);
    QCOMPARE(store.count(query), qint64(ids.size()));
}

// Walks the same filtered list once by offset and once by the last id seen, and expects the same
// sequence. Of the 25 entries the 8 whose number divides by 3 go to another host, which leaves 17:
// four pages of four and one of one.
void TestHistory::pagingAgreesWithKeyset()
{
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    for (int n = 1; n <= 25; ++n)
        QVERIFY(store.record(sample(n, n % 3 ? QStringLiteral("ali") : QStringLiteral("xiaomi"))));
    HistoryQuery query;
    query.host = QStringLiteral("ali");
    QList<qint64> byOffset, byKey;
    for (int offset = 0;; offset += 4) {
        const QVector<HistoryEntry> page = store.page(query, offset, 4);
        byOffset << idsOf(page);
        // A short page marks the end. Were the total a multiple of four, an empty page would
        // follow the last full one and end the loop just the same.
        if (page.size() < 4)
            break;
    }
    for (qint64 last = 0;;) {
        const QVector<HistoryEntry> page = store.pageBefore(query, last, 4);
        byKey << idsOf(page);
        if (page.size() < 4)
            break;
        // The oldest id on this page is the bound for the next one, which must not contain it
        // again.
        last = page.last().id;
    }
    QCOMPARE(byOffset.size(), 17);
    // Of the ids above 20, 21 and 24 belong to the other host, so 25, 23 and 22 remain, newest
    // first.
    QCOMPARE(idsOf(store.pageAfter(query, 20)), QList<qint64>({25, 23, 22}));
    QCOMPARE(byKey, byOffset);
    // Sorted when read backwards means that the ids fall from first to last, across page borders
    // too.
    QVERIFY(std::is_sorted(byKey.rbegin(), byKey.rend()));
}

// Builds the chain a, b, c by giving predecessors alone; the successor of an entry is never set
// here, so the store has to derive it from the later record.
void TestHistory::successorsAndChecks()
{
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    const qint64 a = *store.record(sample(1));
    HistoryEntry second = sample(2);
    second.predecessor = a;
    const qint64 b = *store.record(second);
    HistoryEntry third = sample(3);
    third.predecessor = b;
    const qint64 c = *store.record(third);

    QCOMPARE(store.entry(a)->successor, b);
    QCOMPARE(store.entry(b)->predecessor, a);
    QCOMPARE(store.entry(c)->successor, 0);
    // The chain is followed to its end: from a the answer is c, not the direct successor b. The
    // last entry has no newer one and yields an empty result.
    QCOMPARE(store.newestSuccessor(a)->id, c);
    QCOMPARE(store.newestSuccessor(b)->id, c);
    QVERIFY(!store.newestSuccessor(c));

    const QDateTime at = QDateTime::currentDateTimeUtc();
    QVERIFY(store.setCheck(a, CheckState::Dead, at));
    QVERIFY(store.setCheck(c, CheckState::Unreachable, at));
    QCOMPARE(store.entry(a)->check, CheckState::Dead);
    QCOMPARE(store.entry(a)->checkedAt.toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    QCOMPARE(store.entry(c)->check, CheckState::Unreachable);
    // An id that does not exist makes setCheck() return false, so a caller can tell that nothing
    // was updated.
    QVERIFY(!store.setCheck(999, CheckState::Alive, at));

    QCOMPARE(idsOf(store.entriesWithLink(sample(2).link)), QList<qint64>({b}));
    QVERIFY(store.entriesWithLink(QStringLiteral("https://img.example/none")).isEmpty());
}

void TestHistory::forgetting()
{
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    for (int n = 1; n <= 6; ++n)
        QVERIFY(store.record(sample(n)));
    // The result counts entries removed, not ids asked for: 77 does not exist, so three ids give
    // 2.
    QCOMPARE(store.forget({2, 4, 77}), 2);
    QCOMPARE(idsOf(store.page(HistoryQuery(), 0, -1)), QList<qint64>({6, 5, 3, 1}));
    // The bound is the time of entry 5, which stays; of those left, 1 and 3 are older and go.
    QCOMPARE(store.forgetBefore(kT0.addSecs(5 * 60)), 2);
    QCOMPARE(idsOf(store.page(HistoryQuery(), 0, -1)), QList<qint64>({6, 5}));
    QCOMPARE(store.forgetAll(), 2);
    QCOMPARE(store.count(HistoryQuery()), 0);
}

void TestHistory::fileModes()
{
    {
        HistoryStore store(dbPath());
        QVERIFY(store.open());
        QVERIFY(store.record(sample(1)));
        // Looked at while the store is open, because SQLite deletes the write-ahead log when the
        // last connection closes cleanly.
        QVERIFY(QFileInfo::exists(dbPath() + "-wal"));
        const auto owner = QFile::ReadOwner | QFile::WriteOwner;
        // QFile::permissions() also reports what the current user may do, in separate bits. The
        // mask drops those, so the comparison sees just owner, group and others: 0600 for the
        // files and 0700 for the folder.
        const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther;
        QCOMPARE(QFile::permissions(dbPath()) & all, owner);
        QCOMPARE(QFile::permissions(dbPath() + "-wal") & all, owner);
        QCOMPARE(QFile::permissions(QFileInfo(dbPath()).path()) & all, owner | QFile::ExeOwner);
    }
    // The store is closed by now; WAL mode is kept in the database file, so a plain second
    // connection must find it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mode"));
    db.setDatabaseName(dbPath());
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
    // The query and then the database handle are replaced by empty ones, since they are still in
    // scope and would otherwise hold the connection when it is removed.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("mode"));
}

void TestHistory::migratesFromVersion1()
{
    // A bare SQLite connection creates the file but not the folder it lies in.
    QVERIFY(QDir().mkpath(QFileInfo(dbPath()).path()));
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlError error;
        QVERIFY2(HistorySchema::createVersion1(db, error), qPrintable(error.text()));
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO uploads (time, path, name, size, mtime, "
                                         "sha256, host, link, location_removed, program) VALUES "
                                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")));
        // Bound by position, so the order must follow the column list above. The null in fifth
        // place is mtime, which has to read back as an invalid time after the migration.
        for (const QVariant &v :
            {QVariant(kT0.toMSecsSinceEpoch()), QVariant("/p/old.png"), QVariant("old.png"),
                QVariant(512), QVariant(), QVariant(QByteArray(32, 'x')), QVariant("ali"),
                QVariant("https://img.example/old.png"), QVariant(1), QVariant("quorbel")})
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));
    // Proves that the starting file really is at version 1; otherwise the open below might have
    // nothing to migrate.
    QCOMPARE(userVersion(dbPath()), 1);

    HistoryStore store(dbPath());
    QVERIFY2(store.open(), qPrintable(store.errorText()));
    QCOMPARE(userVersion(dbPath()), HistoryStore::kSchemaVersion);
    const QVector<HistoryEntry> all = store.page(HistoryQuery(), 0, -1);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].link, QStringLiteral("https://img.example/old.png"));
    QCOMPARE(all[0].locationRemoved, true);
    QCOMPARE(all[0].check, CheckState::Unchecked);
    QVERIFY(!all[0].mtime.isValid());
    // The migrated file takes the new columns.
    QVERIFY(store.setCheck(all[0].id, CheckState::Alive, kT0));
    HistoryEntry next = sample(2);
    next.predecessor = all[0].id;
    QVERIFY(store.record(next));
    // The successor shows that the predecessor column works in the migrated table; the new entry
    // takes the id after the old one.
    QCOMPARE(store.entry(all[0].id)->successor, all[0].id + 1);
}

void TestHistory::newerVersionLeftAlone()
{
    {
        HistoryStore store(dbPath());
        QVERIFY(store.open());
        QVERIFY(store.record(sample(1)));
    }
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v9"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Changes just the version number and leaves the tables as they are, so the refusal below
        // can come from nothing but the version.
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 9")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v9"));
    HistoryStore store(dbPath());
    QVERIFY(!store.open());
    QVERIFY2(
        store.errorText().contains(QLatin1String("newer version")), qPrintable(store.errorText()));
    // A newer schema must not be treated like corruption: the file stays in place, with its
    // version untouched, and the store that failed to open refuses to record.
    QVERIFY(store.movedAsideTo().isEmpty());
    QCOMPARE(userVersion(dbPath()), 9);
    QVERIFY(!store.record(sample(2)));
}

void TestHistory::corruptFileMovedAside_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addRow("not a database")
        << QByteArray("this is a text file, not SQLite\n").repeated(200);
    // A sound header with its pages overwritten: only reading the schema finds it.
    QTest::addRow("pages overwritten") << QByteArray("pages");
}

void TestHistory::corruptFileMovedAside()
{
    QFETCH(QByteArray, damage);
    QVERIFY(QDir().mkpath(QFileInfo(dbPath()).path()));
    QByteArray bytes = damage;
    // The word "pages" is a marker, not the damage: the test records 50 entries, lets the store
    // close so that they reach the main file, and then spoils a copy of its bytes.
    if (damage == "pages") {
        {
            HistoryStore store(dbPath());
            QVERIFY(store.open());
            for (int n = 1; n <= 50; ++n)
                QVERIFY(store.record(sample(n)));
        }
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        QVERIFY(bytes.size() > 4096);
        // The first 100 bytes are SQLite's file header and stay as they were, so the file still
        // looks like a database until its pages are read.
        for (int i = 100; i < bytes.size(); ++i)
            bytes[i] = char(0xA5 ^ (i * 31));
    }
    // A log left from the old database could be applied to the damaged file and hide the damage.
    QFile::remove(dbPath() + "-wal");
    QFile::remove(dbPath() + "-shm");
    {
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"));
    QSignalSpy problems(&recorder, &HistoryRecorder::problem);
    recorder.add(sample(1));
    // finish() returns how many entries were not recorded. Zero means that the entry survived the
    // corruption, by going into the new file.
    QCOMPARE(recorder.finish(), 0);
    QCOMPARE(problems.count(), 1);
    const QString text = problems.at(0).at(0).toString();
    const QRegularExpression aside(QStringLiteral("history\\.sqlite\\.corrupt-\\d{8}-\\d{6}$"));
    const QStringList names
        = QDir(QFileInfo(dbPath()).path()).entryList({"history.sqlite.corrupt-*"});
    QCOMPARE(names.size(), 1);
    QVERIFY2(aside.match(names[0]).hasMatch(), qPrintable(names[0]));
    QVERIFY2(text.contains(names[0]), qPrintable(text));
    QFile kept(QFileInfo(dbPath()).path() + "/" + names[0]);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file moved aside must hold the damaged bytes unchanged, so that whatever can still be
    // rescued from it is kept.
    QCOMPARE(kept.readAll(), bytes);
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    // The new database starts empty: it holds the recorder's entry and none from the damaged file.
    QCOMPARE(store.count(HistoryQuery()), 1);
}

void TestHistory::recorderFromManyThreads()
{
    HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"));
    QSignalSpy recorded(&recorder, &HistoryRecorder::recorded);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&recorder, t] {
            for (int n = 0; n < 50; ++n) {
                // Thread t uses the numbers t * 100 to t * 100 + 49, so no two threads produce the
                // same entry.
                HistoryEntry e = sample(t * 100 + n);
                e.program.clear(); // takes the recorder's
                recorder.add(e);
            }
        });
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(recorder.finish(), 0);
    // Waits with the event loop running, since signals sent from another thread may still be
    // queued when finish() returns.
    QTRY_COMPARE(recorded.count(), 200);
    QSet<qint64> ids;
    for (const QList<QVariant> &args : recorded)
        ids.insert(args.at(0).value<HistoryEntry>().id);
    // A set drops repeats, so 200 ids mean that no entry was reported twice or shared an id with
    // another.
    QCOMPARE(ids.size(), 200);
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    QCOMPARE(store.count(HistoryQuery()), 200);
    HistoryQuery fromT2;
    fromT2.text = QStringLiteral("shot 2");
    // value(0) gives a default entry when the page is empty, so a failed search shows up as a
    // wrong program name instead of an access out of range.
    QCOMPARE(store.page(fromT2, 0, 1).value(0).program, QStringLiteral("quorbel"));
    // Entries added after finish are refused and counted, not queued for ever.
    recorder.add(sample(999));
    QCOMPARE(recorder.finish(), 1);
}

void TestHistory::recorderOffRecordsNothing()
{
    // Set before the recorder is built, so the setting holds from its construction on.
    const ScopedEnv off("QUORBEL_HISTORY", "off");
    HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"));
    QSignalSpy problems(&recorder, &HistoryRecorder::problem);
    recorder.add(sample(1));
    recorder.add(sample(2));
    // Entries dropped because the history is off still count as not recorded, but they raise no
    // problem, and even the folder is not created.
    QCOMPARE(recorder.finish(), 2);
    QVERIFY(!QFileInfo::exists(QFileInfo(dbPath()).path()));
    QCOMPARE(problems.count(), 0);
}

// Holds the write lock of the database from another process until its input closes.
class LockHolder
{
public:
    // Needs the sqlite3 command-line tool, and a database that already has the uploads table, so
    // callers open a HistoryStore first. BEGIN IMMEDIATE takes the write lock without waiting for
    // the first write. The SELECT comes last, so its output tells that the statements before it
    // have been run.
    bool lock(const QString &path)
    {
        process.start(QStringLiteral("sqlite3"), {path});
        if (!process.waitForStarted())
            return false;
        process.write(
            "PRAGMA journal_mode=WAL;\nBEGIN IMMEDIATE;\nINSERT INTO uploads (time, path, "
            "name, size, host, link, program) VALUES (0, '/l', 'l', 0, 'ali', "
            "'https://l.example/l', 'lock');\nSELECT 'locked';\n");
        QByteArray seen;
        // Output can arrive in pieces, and the journal mode is printed first, so it is gathered
        // until the word appears or ten seconds pass without more.
        while (!seen.contains("locked") && process.waitForReadyRead(10000))
            seen += process.readAllStandardOutput();
        return seen.contains("locked");
    }
    // Commits instead of rolling back, so the holder's own row stays and counts in later totals.
    // Waiting for the process to end ensures that the lock is gone on return.
    void release()
    {
        process.write("COMMIT;\n");
        process.closeWriteChannel();
        process.waitForFinished();
    }
    ~LockHolder()
    {
        // Reached with the process running when a failed check leaves the test early; killing it
        // gives up the lock and leaves its transaction uncommitted.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    QProcess process;
};

void TestHistory::lockedDatabaseWaitsThenRecords()
{
    {
        // Opened and closed just to create the schema, which the holder's INSERT needs.
        HistoryStore store(dbPath());
        QVERIFY(store.open());
    }
    LockHolder holder;
    QVERIFY(holder.lock(dbPath()));
    HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"));
    QSignalSpy recorded(&recorder, &HistoryRecorder::recorded);
    QSignalSpy problems(&recorder, &HistoryRecorder::problem);
    for (int n = 1; n <= 3; ++n)
        recorder.add(sample(n));
    // add() came back while the lock was held: the entries wait on the recorder's thread.
    QCOMPARE(recorded.count(), 0);
    holder.release();
    QCOMPARE(recorder.finish(), 0);
    QCOMPARE(problems.count(), 0);
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    // Three entries from the recorder and the one that the holder committed.
    QCOMPARE(store.count(HistoryQuery()), 4);
}

void TestHistory::lockedTooLongLosesWithOneProblem()
{
    {
        HistoryStore store(dbPath());
        QVERIFY(store.open());
    }
    LockHolder holder;
    QVERIFY(holder.lock(dbPath()));
    // A tenth of the product's wait: what is waited for is the same.
    constexpr int busyMs = HistoryStore::kBusyTimeoutMs / 10;
    HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"), nullptr, busyMs);
    QSignalSpy problems(&recorder, &HistoryRecorder::problem);
    QElapsedTimer waited;
    waited.start();
    recorder.add(sample(1));
    recorder.add(sample(2));
    // Past the busy timeout of each entry: both refused, one report.
    QCOMPARE(recorder.finish(3 * busyMs), 2);
    // Two entries that each wait out the timeout take 2 * busyMs; a tenth is allowed for timer
    // slack. With a busyMs of 500 the least time accepted is 900 ms.
    QVERIFY2(waited.elapsed() >= 2 * busyMs * 9 / 10,
        qPrintable(QStringLiteral("refused after %1 ms: the lock was not waited for")
                       .arg(waited.elapsed())));
    QCOMPARE(problems.count(), 1);
    QVERIFY2(problems.at(0).at(0).toString().contains(QLatin1String("locked")),
        qPrintable(problems.at(0).at(0).toString()));
    holder.release();
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    QCOMPARE(store.count(HistoryQuery()), 1); // the holder's own
}

// ReadOnly and Full need a file system mounted for the test and therefore root; Locked uses a
// LockHolder, and Corrupt rewrites the file.
enum class Broken { Corrupt, ReadOnly, Full, Locked };
// Lets the enum be stored in a QVariant, as a Qt Test data column requires; it must stand before
// the first addColumn() or QFETCH with the type.
Q_DECLARE_METATYPE(Broken)

void TestHistory::lockedForGoodCostsOneBound()
{
    {
        HistoryStore store(dbPath());
        QVERIFY(store.open());
    }
    LockHolder holder;
    QVERIFY(holder.lock(dbPath()));
    constexpr int busyMs = HistoryStore::kBusyTimeoutMs / 10;
    // One timeout for each entry would take 20 * busyMs, far above the 8 * busyMs allowed below,
    // so a recorder that waits for them one by one fails the test.
    constexpr int queued = 20;
    QElapsedTimer waited;
    waited.start();
    {
        // Lives in an inner block so that its destructor runs before the time is read: closing is
        // part of what is measured.
        HistoryRecorder recorder(dbPath(), QStringLiteral("quorbel"), nullptr, busyMs);
        for (int n = 0; n < queued; ++n)
            recorder.add(sample(n));
        // Refused or given up, every one of them.
        QCOMPARE(recorder.finish(3 * busyMs), queued);
    }
    // Closing waits out one bound and the statement in flight, not a busy timeout for each
    // entry queued (ten seconds for these twenty).
    QVERIFY2(waited.elapsed() < 8 * busyMs,
        qPrintable(QStringLiteral("closing took %1 ms").arg(waited.elapsed())));
}

void TestHistory::uploadsUnaffected_data()
{
    QTest::addColumn<Broken>("broken");
    // Text that the command line's single error line must contain, to show that the failure met
    // was the one set up.
    QTest::addColumn<QString>("says");
    QTest::addRow("corrupt") << Broken::Corrupt << "moved aside";
    // SQLite's own words: a read-only file system holds no index for the log, a full one takes
    // no more of it.
    QTest::addRow("read-only") << Broken::ReadOnly << "unable to open database file";
    QTest::addRow("full") << Broken::Full << "disk I/O error";
    QTest::addRow("locked by another process") << Broken::Locked << "locked";
}

// However the database fails, quorbel-upload prints its links and the window shows them; one
// line says what became of the record.
void TestHistory::uploadsUnaffected()
{
    QFETCH(Broken, broken);
    QFETCH(QString, says);
    const bool needsMount = broken == Broken::ReadOnly || broken == Broken::Full;
    if (needsMount && geteuid() != 0)
        QSKIP("a read-only or full file system of the test's own needs root (a tmpfs)");
    const QString data = dir->filePath(QStringLiteral("data"));
    const QString folder = data + QStringLiteral("/quorbel");
    QVERIFY(QDir().mkpath(folder));
    // Undoes the mount on any way out of the test, including a failed check, and so before
    // cleanup() deletes the directory. Being declared ahead of the lock holder, the programs and
    // the window, it is destroyed after them; MNT_DETACH succeeds even if a file is still open.
    struct Unmount
    {
        QString at;
        ~Unmount()
        {
            if (!at.isEmpty())
                umount2(at.toLocal8Bit().constData(), MNT_DETACH);
        }
    } unmount;
    if (needsMount) {
        QVERIFY(mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=512k,mode=0700")
            == 0);
        // Set once the mount has succeeded, so that the destructor does nothing for the cases
        // without one.
        unmount.at = folder;
    }
    {
        // A sound database with one entry comes first: the lock case needs its table, and the
        // read-only case could not create it later. The store closes before the damage is done.
        HistoryStore store(folder + QStringLiteral("/history.sqlite"));
        QVERIFY(store.open());
        QVERIFY(store.record(sample(1)));
    }
    LockHolder holder;
    // A corrupt file is mended by the first program that opens it: broken again for the next.
    auto corrupt = [&folder] {
        QFile f(folder + QStringLiteral("/history.sqlite"));
        QFile::remove(folder + QStringLiteral("/history.sqlite-wal"));
        QFile::remove(folder + QStringLiteral("/history.sqlite-shm"));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write(QByteArray("not a database\n").repeated(300)) > 0;
    };
    if (broken == Broken::Corrupt) {
        QVERIFY(corrupt());
    } else if (broken == Broken::ReadOnly) {
        // Remounting read-only fails while a file on it is open for writing, which is another
        // reason why the store above had to be closed.
        QVERIFY(mount(nullptr, folder.toLocal8Bit().constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                    nullptr)
            == 0);
    } else if (broken == Broken::Full) {
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // QFile buffers its writes, so a full file system may show up first in flush(); both
        // results are checked to fill the last free space.
        while (filler.write(block) == block.size() && filler.flush()) { }
    } else {
        QVERIFY(holder.lock(folder + QStringLiteral("/history.sqlite")));
    }

    RelayProcess relay;
    QVERIFY(relay.start());
    // Points the data directory at the prepared folder before either program starts.
    const ScopedEnv home("XDG_DATA_HOME", data.toUtf8());
    QStringList files;
    for (const char *name : {"a.png", "b.png"}) {
        const QString path = dir->filePath(QString::fromLatin1(name));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The eight-byte PNG signature is given with its length, and the file name after it makes
        // the two files differ in content.
        f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + name + QByteArray(300, 'x'));
        files << path;
    }
    CliProcess cli;
    QProcessEnvironment environment = CliProcess::environment(relay.port());
    // A tenth of the product's wait for a lock: the command line's part is over in a second.
    environment.insert(QStringLiteral("QUORBEL_TEST_HISTORY_BUSY_MS"),
        QString::number(HistoryStore::kBusyTimeoutMs / 10));
    cli.setEnvironment(environment);
    QVERIFY(cli.start(files));
    // The window meets the database while the command line does, as two programs at once do;
    // only a corrupt file, mended by the first program, is broken again for the second.
    if (broken == Broken::Corrupt) {
        // The command line must be done with the file before it is spoiled again, or the two would
        // work on it at the same time.
        QVERIFY(cli.waitForFinished());
        QVERIFY(corrupt());
    }

    // The window, likewise: its rows get their links, and one trace line tells.
    TraceCapture trace;
    WindowFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(fixture.openWindow());
    fixture.window()->setRelay(relay.endpoint());
    fixture.window()->addImageFiles(WindowDriver::fileUrls(files));
    QTRY_COMPARE(WindowDriver::table(*fixture.window())->rowCount(), 2);
    QVERIFY(WindowDriver::runBatch(*fixture.window()));
    // Both uploads have to read as successful in the window, whatever state the history is in.
    QCOMPARE(WindowDriver::statuses(*fixture.window()), QStringList({"上传成功", "上传成功"}));
    auto problems = [&trace] { return trace.lines().filter(QStringLiteral("上传记录: ")).size(); };
    // The lambda counts afresh at each try, so this waits for the line to arrive; the same count
    // after closing shows that no second one followed.
    QTRY_VERIFY2_WITH_TIMEOUT(problems() == 1, "one trace line told of the history", 30000);
    QVERIFY2(cli.waitForStderr("quorbel-upload: history: ", 30000), cli.err().constData());
    // Both have told of the lock after its wait (the command line only once it has given up
    // on every entry): the window's later entries may be written.
    holder.release();
    QVERIFY(cli.waitForFinished());
    // A lost history record is no upload failure: the exit code stays 0, both links are printed,
    // and two lost entries still make one error line.
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.outLines().size(), 2);
    QCOMPARE(cli.errLines().size(), 1);
    QVERIFY2(cli.err().startsWith("quorbel-upload: history: ") && cli.err().contains(says.toUtf8()),
        cli.err().constData());
    QVERIFY(fixture.closeWindow());
    QCOMPARE(problems(), 1);
    if (broken == Broken::Corrupt) {
        // Each program moved the damage aside and recorded in a new file.
        HistoryStore store(folder + QStringLiteral("/history.sqlite"));
        QVERIFY(store.open());
        // The window's two uploads. Those of the command line went into the file that was spoiled
        // again and moved aside.
        QCOMPARE(store.count(HistoryQuery()), 2);
        const QRegularExpression aside(
            QStringLiteral("^history\\.sqlite\\.corrupt-\\d{8}-\\d{6}(-\\d+)?$"));
        // The optional number at the end of the pattern allows for two files moved aside within
        // the same second.
        QCOMPARE(QDir(folder).entryList(QDir::Files).filter(aside).size(), 2);
    }
}

QUORBEL_TEST_MAIN(TestHistory)
#include "tst_history.moc"
