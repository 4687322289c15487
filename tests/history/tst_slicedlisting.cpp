// A long listing read in slices on several threads: every entry once, newest first, across
// slice bounds and a gap of forgotten ids, at every limit; a slice that fails or a reader that
// stops ends the listing without waiting on the threads still working. In the ThreadSanitizer
// stage, as its threads are ours.
#include "history/historystore.h"
#include "history/slicedlisting.h"
#include "support/testmain.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kEntries = 30000;

// The slice's ids, one a line, as a listing would write them.
bool idsOfSlice(
    HistoryStore &store, const HistoryQuery &slice, qint64 limit, QByteArray *text, qint64 *entries)
{
    *entries = 0;
    return store.forEachListed(
        slice, limit, HistoryStore::ListedColumns::Link, [&](const HistoryStore::Listed &e) {
            *text += QByteArray::number(e.id) + '\n';
            ++*entries;
            return true;
        });
}

} // namespace

class TestSlicedListing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyEntryOnceInOrder_data();
    void everyEntryOnceInOrder();
    void failedSliceEndsTheListing();
    void readerStopsTheListing();

private:
    QString path() const { return dir.filePath(QStringLiteral("history.sqlite")); }
    // What one query on one thread lists: the truth the slices are held to.
    QList<qint64> expected(const HistoryQuery &query, qint64 limit);

    QTemporaryDir dir;
};

void TestSlicedListing::initTestCase()
{
    QVERIFY(dir.isValid());
    {
        HistoryStore store(path());
        QVERIFY(store.open());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(path());
        QVERIFY(db.open() && db.transaction());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO uploads (time, path, name, size, host, "
                                         "link, program) VALUES (?, '/p', 'p', 1, ?, ?, 'x')")));
        for (int n = 1; n <= kEntries; ++n) {
            q.addBindValue(qint64(n) * 60000);
            q.addBindValue(n % 5 ? QStringLiteral("ali") : QStringLiteral("BaiDu"));
            q.addBindValue(QStringLiteral("https://img.example/%1").arg(n));
            QVERIFY(q.exec());
        }
        // A gap wider than a slice, and the newest entries gone too.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM uploads WHERE id BETWEEN 10001 AND 19000")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM uploads WHERE id > 29990")));
        QVERIFY(db.commit());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

QList<qint64> TestSlicedListing::expected(const HistoryQuery &query, qint64 limit)
{
    HistoryStore store(path());
    if (!store.open())
        return {};
    QList<qint64> ids;
    for (const HistoryEntry &e : store.pageBefore(query, 0, int(limit)))
        ids << e.id;
    return ids;
}

void TestSlicedListing::everyEntryOnceInOrder_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("host");
    QTest::addRow("all") << qint64(-1) << QString();
    QTest::addRow("one") << qint64(1) << QString();
    QTest::addRow("the first slice and one") << qint64(4097) << QString();
    QTest::addRow("into the gap") << qint64(10500) << QString();
    QTest::addRow("more than there are") << qint64(kEntries) << QString();
    QTest::addRow("a host, sparse") << qint64(-1) << QStringLiteral("BaiDu");
    QTest::addRow("a host nobody used") << qint64(-1) << QStringLiteral("none");
}

void TestSlicedListing::everyEntryOnceInOrder()
{
    QFETCH(qint64, limit);
    QFETCH(QString, host);
    HistoryQuery query;
    query.host = host;
    HistoryStore store(path());
    QVERIFY(store.open());
    QList<qint64> ids;
    qint64 left = limit;
    QString error;
    QVERIFY(SlicedListing::run(
        store, query, limit, idsOfSlice,
        [&](const QByteArray &text, qint64 entries) {
            for (const QByteArray &line : text.split('\n')) {
                if (!line.isEmpty() && (limit < 0 || left-- > 0))
                    ids << line.toLongLong();
            }
            return entries >= 0;
        },
        &error));
    QCOMPARE(error, QString());
    QCOMPARE(ids, expected(query, limit));
}

void TestSlicedListing::failedSliceEndsTheListing()
{
    HistoryStore store(path());
    QVERIFY(store.open());
    QAtomicInt made;
    QList<QByteArray> taken;
    QString error;
    const bool ok = SlicedListing::run(
        store, HistoryQuery(), -1,
        [&made](HistoryStore &sliceStore, const HistoryQuery &slice, qint64 limit, QByteArray *text,
            qint64 *entries) {
            // The third slice any thread reads fails, as a damaged page would.
            if (made.fetchAndAddOrdered(1) == 2)
                return false;
            return idsOfSlice(sliceStore, slice, limit, text, entries);
        },
        [&taken](const QByteArray &text, qint64) {
            taken << text;
            return true;
        },
        &error);
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    // Whatever came before the failure came in order, and nothing after it.
    QVERIFY(taken.size() < made.loadAcquire());
    qint64 last = std::numeric_limits<qint64>::max();
    for (const QByteArray &text : taken) {
        for (const QByteArray &line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            QVERIFY(line.toLongLong() < last);
            last = line.toLongLong();
        }
    }
}

void TestSlicedListing::readerStopsTheListing()
{
    HistoryStore store(path());
    QVERIFY(store.open());
    int calls = 0;
    QString error;
    QVERIFY(SlicedListing::run(
        store, HistoryQuery(), -1, idsOfSlice,
        [&calls](const QByteArray &, qint64) {
            ++calls;
            return false; // standard output closed
        },
        &error));
    QCOMPARE(calls, 1);
    QCOMPARE(error, QString());
}

QUORBEL_TEST_MAIN(TestSlicedListing)
#include "tst_slicedlisting.moc"
