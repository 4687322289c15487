// quorbel-history run as a process against the loopback relay, over a history of the test's own
// ($XDG_DATA_HOME in a temporary folder): what quorbel-upload records, every subcommand and
// format, exit statuses, links dead and unreachable, re-uploads refused, rewrites, and the
// record under concurrent writers and a SIGKILL.
#include "history/historystore.h"
#include "support/cliprocess.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

// Base time of the stored entries, fixed in UTC so that --since and --before can be tested with
// literal dates. An entry inserted with minutes = 3 is dated 2026-03-01T08:03:00Z.
const QDateTime kT0 = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Gives the raw 32-byte digest, the form HistoryEntry::sha256 is filled with; storedLink() turns
// it into hex for the link.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A line that is not a JSON object gives an empty object, so the fields read from it come out
// empty and the comparison in the test fails instead of the parsing.
QJsonObject jsonOf(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

} // namespace

// Each test builds its history in one of two ways: through real uploads to the relay, or through
// insert(), which writes entries straight into the database with chosen times, hosts and links. It
// then runs the command-line programs on that database and checks their output, their exit status
// and what the store holds afterwards. The programs and the test share only the files under home
// and the relay.
class TestHistoryCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadsRecorded_data();
    void uploadsRecorded();
    void listFormats_data();
    void listFormats();
    void listFilters_data();
    void listFilters();
    void longListingsInOrder_data();
    void longListingsInOrder();
    void usageErrors_data();
    void usageErrors();
    void checkTellsDeadFromAlive();
    void unreachableIsNotDead();
    void checkProgressOnTerminalOnly();
    void reuploadSendsOnlyUnchangedFiles();
    void rewriteReplacesOnlyReplacedLinks();
    void rewriteLeavesNonText();
    void forgetting();
    void concurrentRecorders();
    void sigkillKeepsCommittedEntries();

private:
    // Has to agree with env(), which points XDG_DATA_HOME at the data folder under home; otherwise
    // the test would read another database than the one the processes write.
    QString dbPath() const { return home->filePath(QStringLiteral("data/quorbel/history.sqlite")); }
    QProcessEnvironment env(int relayPort) const;
    // Runs the test build of quorbel-history (or quorbel-upload) against the relay.
    std::unique_ptr<CliProcess> history(const QStringList &args, int relayPort = -1);
    std::unique_ptr<CliProcess> upload(const QStringList &args);
    // Returns the path of the new file, or an empty string if it could not be created.
    QString writeImage(const QString &name);
    // An entry as if uploaded before, with the link given and the file's true checksum.
    qint64 insert(const QString &link, const QString &file = QString(), int minutes = 0,
        const QString &host = QStringLiteral("ali"));
    QString storedLink(const QString &file) const;
    QString dyingLink(const QString &mode, const QString &file) const;
    QList<QJsonObject> listed();

    // One relay serves the whole run, so its stored files and its list of requests carry over from
    // test to test. Tests therefore compare request counts with one taken earlier.
    RelayProcess relay;
    // Made anew for each test and each data row, so every one begins without a history.
    std::unique_ptr<QTemporaryDir> home;
    // Never reset: it goes into the bytes of every image, which keeps checksums, and so links on
    // the shared relay, different even when two tests use the same file name.
    int made = 0;
};

void TestHistoryCli::initTestCase()
{
    // Qt Test runs none of the tests when this check fails, so they can rely on the relay having
    // started.
    QVERIFY(relay.start());
}

void TestHistoryCli::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    // Only the folder for images is made. The data folder is left for the programs to create,
    // because uploadsRecorded() takes its absence as proof that nothing was recorded.
    QVERIFY(QDir(home->path()).mkpath(QStringLiteral("files")));
}

void TestHistoryCli::cleanup()
{
    // Deleting the QTemporaryDir removes the images and the database with it.
    home.reset();
}

QProcessEnvironment TestHistoryCli::env(int relayPort) const
{
    QProcessEnvironment e = CliProcess::environment(relayPort);
    e.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
    // A value inherited from the shell that runs the tests could switch recording off.
    // uploadsRecorded() puts the variable back for the row that needs it.
    e.remove(QStringLiteral("QUORBEL_HISTORY"));
    return e;
}

// A negative port stands for the running relay. The process object is returned even after a
// timeout, with only a warning, so the caller's check of the exit status or the output has to
// notice the failure.
std::unique_ptr<CliProcess> TestHistoryCli::history(const QStringList &args, int relayPort)
{
    auto cli = std::make_unique<CliProcess>(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    cli->setEnvironment(env(relayPort < 0 ? relay.port() : relayPort));
    if (!cli->run(args))
        qWarning("quorbel-history did not end in time");
    return cli;
}

// CliProcess without a program name runs quorbel-upload. Entries made this way are recorded by the
// real program, unlike those of insert().
std::unique_ptr<CliProcess> TestHistoryCli::upload(const QStringList &args)
{
    auto cli = std::make_unique<CliProcess>();
    cli->setEnvironment(env(relay.port()));
    if (!cli->run(args))
        qWarning("quorbel-upload did not end in time");
    return cli;
}

// Writes the eight-byte PNG signature, the name, the counter and 512 filler bytes: enough to be
// taken for a PNG by its first bytes, though not an image that decodes. With the counter at 2,
// dog.png gets 8 + 7 + 1 + 512 = 528 bytes.
QString TestHistoryCli::writeImage(const QString &name)
{
    const QString path = home->filePath(QStringLiteral("files/") + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The length 8 is given explicitly so that exactly the signature is taken from the literal.
    file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + name.toUtf8() + QByteArray::number(++made)
        + QByteArray(512, 'p'));
    return path;
}

// Works out the link the relay gives a file: the name under /i/ is the hex SHA-256 of the content.
// The file is read at the time of the call, so the result changes once the file is altered; take
// the link first if the test is going to modify or move the file.
QString TestHistoryCli::storedLink(const QString &file) const
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return QStringLiteral("https://localhost:%1/i/%2.png")
        .arg(relay.port())
        .arg(QString::fromLatin1(sha256(f.readAll()).toHex()));
}

// Turns the stored link into one under /dying/MODE/, where the relay answers in the way the mode
// asks for. The checksum stays in the link, so dying links of different files differ too.
QString TestHistoryCli::dyingLink(const QString &mode, const QString &file) const
{
    return QString(storedLink(file))
        .replace(QStringLiteral("/i/"), QStringLiteral("/dying/%1/").arg(mode));
}

// The store is opened and closed within the call, so the entry is in the database before a process
// is started on it. Returns the new id, or 0 when opening or recording failed, which lets callers
// wrap the call in QVERIFY.
qint64 TestHistoryCli::insert(
    const QString &link, const QString &file, int minutes, const QString &host)
{
    HistoryStore store(dbPath());
    if (!store.open())
        return 0;
    HistoryEntry e;
    e.time = kT0.addSecs(60 * minutes);
    // The default path names a file that is never written. Tests that only list or forget entries
    // need no file behind them.
    e.path = file.isEmpty() ? home->filePath(QStringLiteral("files/none.png")) : file;
    e.name = QFileInfo(e.path).fileName();
    QFile f(e.path);
    // If the file cannot be read, size and checksum keep their defaults and the entry is recorded
    // all the same.
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        e.size = bytes.size();
        e.sha256 = sha256(bytes);
    }
    e.host = host;
    e.link = link;
    e.program = QStringLiteral("quorbel-upload");
    return store.record(e).value_or(0);
}

// Reads the history back through the program itself, one JSON object for each entry, newest first.
QList<QJsonObject> TestHistoryCli::listed()
{
    QList<QJsonObject> entries;
    const auto cli = history({"list", "--format", "json"});
    for (const QString &line : cli->outLines())
        entries << jsonOf(line);
    return entries;
}

void TestHistoryCli::uploadsRecorded_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("historyVariable");
    QTest::addColumn<bool>("recorded");
    QTest::addRow("recorded") << QStringList() << QString() << true;
    QTest::addRow("--no-history") << QStringList({"--no-history"}) << QString() << false;
    // An empty historyVariable in the other rows means that QUORBEL_HISTORY is not set at all.
    QTest::addRow("QUORBEL_HISTORY=off") << QStringList() << "off" << false;
}

void TestHistoryCli::uploadsRecorded()
{
    QFETCH(QStringList, options);
    QFETCH(QString, historyVariable);
    QFETCH(bool, recorded);
    const QString cat = writeImage(QStringLiteral("猫 1.png"));
    const QString dog = writeImage(QStringLiteral("dog.png"));
    // The process is set up by hand instead of through upload(), because the environment has to be
    // changed before it starts.
    CliProcess cli;
    QProcessEnvironment e = env(relay.port());
    if (!historyVariable.isEmpty())
        e.insert(QStringLiteral("QUORBEL_HISTORY"), historyVariable);
    cli.setEnvironment(e);
    // The first name has a space and a non-ASCII letter, so the path must survive both the command
    // line and the database unchanged.
    QVERIFY(cli.run(options + QStringList({"--host", "BaiDu", cat, dog})));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.outLines().size(), 2);
    QCOMPARE(cli.err(), QByteArray());
    if (!recorded) {
        // Looks for the folder, not just the database file: with recording off, not even quorbel/
        // may be created under the data folder.
        QVERIFY(!QFileInfo::exists(QFileInfo(dbPath()).path()));
        return;
    }
    const QList<QJsonObject> entries = listed();
    QCOMPARE(entries.size(), 2);
    // Newest first; each checksum is of the bytes the relay stored, which name its link.
    const QStringList files {dog, cat};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject &o = entries[i];
        QCOMPARE(o["file"].toString(), files[i]);
        QCOMPARE(o["name"].toString(), QFileInfo(files[i]).fileName());
        QCOMPARE(o["link"].toString(), cli.outLines()[1 - i]);
        QCOMPARE(o["link"].toString(), storedLink(files[i]));
        QVERIFY(o["link"].toString().contains(o["sha256"].toString()));
        QCOMPARE(o["size"].toInt(), int(QFileInfo(files[i]).size()));
        QCOMPARE(o["host"].toString(), QStringLiteral("BaiDu"));
        QCOMPARE(o["program"].toString(), QStringLiteral("quorbel-upload"));
        QCOMPARE(o["state"].toString(), QStringLiteral("unchecked"));
        // Two minutes of tolerance leave room for a slow machine and still catch a time written in
        // the wrong zone.
        QVERIFY(qAbs(QDateTime::fromString(o["time"].toString(), Qt::ISODate)
                         .secsTo(QDateTime::currentDateTimeUtc()))
            < 120);
    }
}

void TestHistoryCli::listFormats_data()
{
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<QString>("line");
    const QString link = QStringLiteral("https://img.example/a b.png");
    // The text format shows local time, so the expected value is converted the same way and the
    // row passes in any time zone. The JSON listing keeps UTC.
    const QString local = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)
                              .toLocalTime()
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Five fields divided by tabs: time, host, state, name, link. The line break in the name
    // appears as a backslash and an n, while the space in the link stays as it is.
    QTest::addRow("text") << QStringList() << local + "\tali\tunchecked\tx\\n<&\".png\t" + link;
    QTest::addRow("url") << QStringList({"--format", "url"}) << link;
    // Two escapes are applied in turn: the line break first becomes a backslash and an n, then
    // Markdown escaping doubles that backslash. The space in the link becomes %20, since a bare
    // space would end the link target.
    QTest::addRow("markdown") << QStringList({"--format", "markdown"})
                              << "![x\\\\n\\<\\&\".png](https://img.example/a%20b.png)";
    // Here the quotation mark is escaped too, because the name stands inside a quoted attribute.
    // The link keeps its space, which the quotes allow.
    QTest::addRow("html") << QStringList({"--format",
        "html"}) << "<img src=\"https://img.example/a b.png\" alt=\"x\\n&lt;&amp;&quot;.png\">";
    QTest::addRow("bbcode") << QStringList({"--format", "bbcode"})
                            << "[img]https://img.example/a%20b.png[/img]";
}

void TestHistoryCli::listFormats()
{
    QFETCH(QStringList, format);
    QFETCH(QString, line);
    // A name with a line break and markup: one line in every format, never markup.
    QVERIFY(insert(QStringLiteral("https://img.example/a b.png"),
        home->filePath(QStringLiteral("files/x\n<&\".png"))));
    const auto cli = history(QStringList({"list"}) + format);
    QCOMPARE(cli->exitCode(), 0);
    QCOMPARE(cli->outLines(), QStringList({line}));
    QCOMPARE(cli->err(), QByteArray());
    // JSON escapes the line break within the string, so the entry still takes one line and
    // decoding gives back the exact name.
    const auto json = history({"list", "--format", "json"});
    const QJsonObject o = jsonOf(json->outLines().value(0));
    QCOMPARE(o["name"].toString(), QStringLiteral("x\n<&\".png"));
    QCOMPARE(o["time"].toString(), QStringLiteral("2026-03-01T08:00:00Z"));
}

void TestHistoryCli::listFilters_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("links");
    // Uploads 1..4 a minute apart; 2 and 4 to BaiDu; 3 checked dead.
    QTest::addRow("all, newest first")
        << QStringList({"list"}) << QStringList({"h/4", "h/3", "h/2", "h/1"});
    QTest::addRow("host") << QStringList({"list", "--host", "BaiDu"})
                          << QStringList({"h/4", "h/2"});
    QTest::addRow("dead") << QStringList({"list", "--dead"}) << QStringList({"h/3"});
    // The bound is inclusive: upload 3 is dated exactly 08:03 and is listed.
    QTest::addRow("since") << QStringList({"list", "--since", "2026-03-01T08:03:00Z"})
                           << QStringList({"h/4", "h/3"});
    QTest::addRow("limit") << QStringList({"list", "--limit", "3"})
                           << QStringList({"h/4", "h/3", "h/2"});
    // A limit of 0 lists nothing; it does not mean unlimited.
    QTest::addRow("limit 0") << QStringList({"list", "--limit", "0"}) << QStringList();
    QTest::addRow("search name") << QStringList({"search", "shot2"}) << QStringList({"h/2"});
    // The capital H shows that the search ignores case, and that it looks in links as well as
    // names.
    QTest::addRow("search link") << QStringList({"search", "H/4"}) << QStringList({"h/4"});
    QTest::addRow("search none") << QStringList({"search", "nothing"}) << QStringList();
}

void TestHistoryCli::listFilters()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, links);
    for (int n = 1; n <= 4; ++n) {
        // n serves as the number in the link and the name and as the minutes after kT0, so a
        // higher number is a newer upload. Odd numbers go to ali, even ones to BaiDu.
        const qint64 id = insert(QStringLiteral("https://img.example/h/%1").arg(n),
            home->filePath(QStringLiteral("files/shot%1.png").arg(n)), n,
            n % 2 ? QStringLiteral("ali") : QStringLiteral("BaiDu"));
        QVERIFY(id);
        if (n == 3) {
            // Sets the state directly in the store, so the filter is tested without a check over
            // the network.
            HistoryStore store(dbPath());
            QVERIFY(store.open() && store.setCheck(id, CheckState::Dead, kT0));
        }
    }
    const auto cli = history(args + QStringList({"--format", "url"}));
    QCOMPARE(cli->exitCode(), 0);
    QStringList expected;
    for (const QString &l : links)
        expected << QStringLiteral("https://img.example/") + l;
    QCOMPARE(cli->outLines(), expected);
}

void TestHistoryCli::longListingsInOrder_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addRow("all") << QStringList({"list"});
    QTest::addRow("limit inside a slice") << QStringList({"list", "--limit", "4097"});
    // The ids 20000 down to 14000 are 6001 entries. A limit of 9000 therefore goes on beyond the
    // deleted range and takes 2999 more, from 8999 down to 6001.
    QTest::addRow("limit past the gap") << QStringList({"list", "--limit", "9000"});
    QTest::addRow("host") << QStringList({"list", "--host", "BaiDu"});
    // This date is 88 hours after kT0, which is minute 5280, so the listing holds 5280 to 8999 and
    // 14000 to 20000 and has the gap inside it.
    QTest::addRow("since") << QStringList({"list", "--since", "2026-03-05T00:00:00Z"});
    // Matches 19, 190 to 199, 1900 to 1999 and 19000 to 19999, 1111 entries in all. That is the
    // shortest listing here and still above the minimum of 1000 checked below.
    QTest::addRow("search") << QStringList({"search", "shot 19"});
    QTest::addRow("search with limit") << QStringList({"search", "shot 1", "--limit", "3000"});
}

// A long history is listed in slices on several threads: the default and url listings must give
// exactly what the json listing (a page at a time, on one thread) gives, in its order, across
// slice bounds, a gap of forgotten entries and names that need escaping.
void TestHistoryCli::longListingsInOrder()
{
    QFETCH(QStringList, args);
    {
        // Opening the store creates the database and its table, which the plain SQL below relies
        // on.
        HistoryStore store(dbPath());
        QVERIFY(store.open());
    }
    {
        // Rows go in through a connection of the test's own and in one transaction, since
        // committing 20000 inserts one at a time would be far slower.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(dbPath());
        QVERIFY(db.open() && db.transaction());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO uploads (time, path, name, size, host, "
                                         "link, program) VALUES (?, ?, ?, 1, ?, ?, 'quorbel')")));
        // In a new table the ids follow n, so the DELETE by id below removes exactly the numbers
        // 9000 to 13999 and leaves 15000 entries. The conditions are tried in order: 77 divides by
        // both 7 and 11 and gets the line break.
        for (int n = 1; n <= 20000; ++n) {
            // Line breaks and C1 controls are escaped; CJK text is written as it is.
            const QString name = n % 7 == 0 ? QStringLiteral("shot %1\n.png").arg(n)
                : n % 11 == 0               ? QStringLiteral("截图 shot %1.png").arg(n)
                : n % 13 == 0               ? QStringLiteral("shot %1\u0085.png").arg(n)
                                            : QStringLiteral("shot %1.png").arg(n);
            // The time column holds milliseconds since the epoch; the minutes rise with n, so
            // order by time and order by id agree.
            q.addBindValue(kT0.addSecs(60 * n).toMSecsSinceEpoch());
            q.addBindValue(QStringLiteral("/p/") + name);
            q.addBindValue(name);
            q.addBindValue(n % 3 ? QStringLiteral("ali") : QStringLiteral("BaiDu"));
            q.addBindValue(QStringLiteral("https://img.example/%1").arg(n));
            QVERIFY(q.exec());
        }
        QVERIFY(q.exec(QStringLiteral("DELETE FROM uploads WHERE id BETWEEN 9000 AND 13999")));
        QVERIFY(db.commit());
    }
    // Qt requires that no QSqlDatabase or QSqlQuery object still uses a connection when it is
    // removed, which is why both live in the block above.
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));

    QStringList expected;
    QStringList names;
    const auto json = history(args + QStringList({"--format", "json"}));
    QCOMPARE(json->exitCode(), 0);
    for (const QString &line : json->outLines()) {
        expected << jsonOf(line)["link"].toString();
        names << jsonOf(line)["name"].toString();
    }
    // Keeps the comparisons below from passing on empty or very short listings, which would not
    // show whether the order holds over many entries.
    QVERIFY(expected.size() > 1000);

    const auto url = history(args + QStringList({"--format", "url"}));
    QCOMPARE(url->exitCode(), 0);
    QCOMPARE(url->outLines(), expected);
    const auto text = history(args);
    QCOMPARE(text->exitCode(), 0);
    QStringList links;
    const QStringList lines = text->outLines();
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        // A tab or line break let through from a name would change the number of fields or lines,
        // so this also tests the escaping.
        QCOMPARE(fields.size(), 5);
        // For names with a control character it is enough that a backslash escape appears; the
        // others, CJK ones included, must be printed exactly as stored.
        const bool controls
            = names.value(i).contains(QLatin1Char('\n')) || names.value(i).contains(QChar(0x85));
        if (controls)
            QVERIFY2(fields[3].startsWith(QStringLiteral("shot ")) && fields[3].contains("\\"),
                qPrintable(fields[3]));
        else
            QCOMPARE(fields[3], names.value(i));
        links << fields[4];
    }
    QCOMPARE(links, expected);
}

void TestHistoryCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    // A part of the message expected on stderr, not the whole of it.
    QTest::addColumn<QString>("says");
    QTest::addRow("no command") << QStringList() << "a command is needed";
    QTest::addRow("unknown command") << QStringList({"lsit"}) << "unknown command 'lsit'";
    QTest::addRow("unknown option") << QStringList({"list", "--bogus"}) << "Unknown option 'bogus'";
    QTest::addRow("bad date") << QStringList({"list", "--since", "yesterday"}) << "not a date";
    QTest::addRow("bad format") << QStringList({"list", "--format", "xml"})
                                << "unknown format 'xml'";
    QTest::addRow("bad limit") << QStringList({"list", "--limit", "-1"}) << "not a count";
    QTest::addRow("search without text") << QStringList({"search"}) << "search takes one TEXT";
    QTest::addRow("check two ways")
        << QStringList({"check", "--all", "https://img.example/h"}) << "go alone";
    // A link that was never recorded counts as a usage error, with exit status 2, and is not
    // looked up on the network as a dead one would be.
    QTest::addRow("check unknown link")
        << QStringList({"check", "https://img.example/none"}) << "not in the history";
    QTest::addRow("reupload nothing") << QStringList({"reupload"}) << "--dead or links";
    QTest::addRow("reupload bad host")
        << QStringList({"reupload", "--host", "x", "--dead"}) << "unknown host 'x'";
    QTest::addRow("rewrite nothing") << QStringList({"rewrite"}) << "needs a FILE";
    QTest::addRow("forget nothing") << QStringList({"forget"}) << "forget takes";
    QTest::addRow("forget unknown")
        << QStringList({"forget", "https://img.example/none"}) << "not in the history";
}

void TestHistoryCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    // One entry has to exist beforehand, so that the count at the end can show that a refused
    // command, forget among them, changed nothing.
    QVERIFY(insert(QStringLiteral("https://img.example/h")));
    const QByteArray before
        = QFile(dbPath()).open(QIODevice::ReadOnly) ? QByteArray() : QByteArray();
    const auto cli = history(args);
    QCOMPARE(cli->exitCode(), 2);
    // Errors go to stderr alone, so a script reading stdout never takes a message for a link.
    QCOMPARE(cli->out(), QByteArray());
    QVERIFY2(cli->err().contains(says.toUtf8()), cli->err().constData());
    HistoryStore store(dbPath());
    QVERIFY(store.open());
    QCOMPARE(store.count(HistoryQuery()), 1);
    Q_UNUSED(before)
}

void TestHistoryCli::checkTellsDeadFromAlive()
{
    const QString kept = writeImage(QStringLiteral("kept.png"));
    const QString removed = writeImage(QStringLiteral("removed.png"));
    const auto sent = upload({kept, removed});
    QCOMPARE(sent->exitCode(), 0);
    // The relay keeps each upload under the last part of its link. Deleting that file makes a link
    // that once worked answer 404.
    QVERIFY(
        QFile::remove(QDir(relay.dataDir()).filePath(QFileInfo(storedLink(removed)).fileName())));
    struct Case
    {
        QString link;
        QString state;
        QString reason;
    };
    // The first two links were recorded by the upload above. The others are inserted below with
    // the size and checksum of kept.png, so a reply of another size can be told from the file that
    // was sent. A 206 is a partial reply and counts as alive; a page of HTML is dead although
    // something answered.
    const QList<Case> cases {
        {storedLink(kept), "alive", "HTTP 200"},
        {storedLink(removed), "dead", "HTTP 404"},
        {dyingLink("gone", kept), "dead", "HTTP 410"},
        {dyingLink("page", kept), "dead", "not an image: text/html"},
        {dyingLink("nohead", kept), "alive", "HTTP 206"},
        {dyingLink("resized", kept), "dead", "were sent"},
        {dyingLink("reset", kept), "unreachable", ""},
    };
    for (int i = 2; i < cases.size(); ++i)
        QVERIFY(insert(cases[i].link, kept));
    const auto cli = history({"check", "--json"});
    // Status 1 reports that at least one link is dead. unreachableIsNotDead() shows that
    // unreachable links alone leave it at 0.
    QCOMPARE(cli->exitCode(), 1);
    QCOMPARE(cli->err(), QByteArray());
    // Results are looked up by link, so the test does not depend on the order in which the checks
    // finish.
    QHash<QString, QJsonObject> byLink;
    for (const QString &line : cli->outLines())
        byLink.insert(jsonOf(line)["link"].toString(), jsonOf(line));
    // Equal sizes mean that every link was reported, and the loop below can then look each one up.
    QCOMPARE(byLink.size(), cases.size());
    QHash<QString, QString> stored;
    for (const QJsonObject &o : listed()) {
        stored.insert(o["link"].toString(), o["state"].toString());
        QVERIFY(o.contains("checked"));
    }
    for (const Case &c : cases) {
        QVERIFY2(byLink.contains(c.link), qPrintable(c.link));
        QVERIFY2(byLink[c.link]["state"].toString() == c.state,
            qPrintable(c.link + ": " + byLink[c.link]["state"].toString() + ", "
                + byLink[c.link]["reason"].toString()));
        QVERIFY2(byLink[c.link]["reason"].toString().contains(c.reason),
            qPrintable(byLink[c.link]["reason"].toString()));
        // What the check printed must also be what it stored, since later commands such as
        // reupload --dead go by the stored state.
        QCOMPARE(stored[c.link], c.state);
    }
    // Only the dead are listed as dead.
    const auto dead = history({"list", "--dead", "--format", "url"});
    // The four are the removed file and the modes gone, page and resized. The link whose
    // connection was reset is not among them.
    QCOMPARE(dead->outLines().size(), 4);

    // Checking one link alone touches only that one.
    const auto one = history({"check", storedLink(kept)});
    QCOMPARE(one->exitCode(), 0);
    QCOMPARE(one->outLines(), QStringList({"alive\t" + storedLink(kept) + "\tHTTP 200"}));
}

void TestHistoryCli::unreachableIsNotDead()
{
    const QString file = writeImage(QStringLiteral("a.png"));
    // A second relay is started only to learn a port that was free, then stopped, so connections
    // to that port find no listener.
    RelayProcess gone;
    QVERIFY(gone.start());
    const int port = gone.port();
    gone.stop();
    // A host that cannot be reached at all, as on a machine without network.
    const QString link = QStringLiteral("https://localhost:%1/i/x.png").arg(port);
    QVERIFY(insert(link, file));
    // The .invalid top-level domain is reserved and never resolves, which gives a failed name
    // lookup beside the failed connection.
    QVERIFY(insert(QStringLiteral("https://no-such-host.invalid/x.png"), file));
    const auto cli = history({"check", "--all"});
    // A failure of the network says nothing about the image, so it does not count as a dead link
    // in the exit status.
    QCOMPARE(cli->exitCode(), 0);
    QCOMPARE(cli->outLines().size(), 2);
    for (const QString &line : cli->outLines())
        QVERIFY2(line.startsWith(QLatin1String("unreachable\t")), qPrintable(line));
    for (const QJsonObject &o : listed())
        QCOMPARE(o["state"].toString(), QStringLiteral("unreachable"));
    QCOMPARE(history({"list", "--dead"})->outLines(), QStringList());
}

void TestHistoryCli::checkProgressOnTerminalOnly()
{
    const QString file = writeImage(QStringLiteral("a.png"));
    QCOMPARE(upload({file})->exitCode(), 0);
    CliProcess onTerminal(QStringLiteral(QUORBEL_HISTORY_TEST_BIN));
    onTerminal.setEnvironment(env(relay.port()));
    QVERIFY(onTerminal.setStderrTerminal());
    QVERIFY(onTerminal.run({"check"}));
    QCOMPARE(onTerminal.exitCode(), 0);
    QVERIFY2(onTerminal.err().contains("checked 1 of 1"), onTerminal.err().constData());
    // The carriage return and the erase-line sequence wipe the progress line at the end, so
    // nothing of it stays on the terminal.
    QVERIFY(onTerminal.err().endsWith("\r\x1b[K"));
    const auto piped = history({"check"});
    QCOMPARE(piped->exitCode(), 0);
    // With stderr not a terminal there is no progress at all, which keeps logs and pipes free of
    // control sequences.
    QCOMPARE(piped->err(), QByteArray());
    QCOMPARE(piped->outLines().size(), 1);
}

void TestHistoryCli::reuploadSendsOnlyUnchangedFiles()
{
    const QString same = writeImage(QStringLiteral("same.png"));
    const QString changed = writeImage(QStringLiteral("changed.png"));
    const QString moved = writeImage(QStringLiteral("moved.png"));
    // All three links are worked out before the files are touched, and each entry holds the
    // checksum its file has now.
    const QString deadSame = dyingLink(QStringLiteral("gone"), same);
    const qint64 sameId = insert(deadSame, same);
    insert(dyingLink(QStringLiteral("gone"), changed), changed);
    insert(dyingLink(QStringLiteral("gone"), moved), moved);
    // reupload --dead picks entries by their stored state, and inserted entries start unchecked,
    // so a check has to mark them dead first.
    QCOMPARE(history({"check"})->exitCode(), 1);
    {
        // One more byte is enough: the file no longer matches the checksum recorded for it and
        // must be refused, as the old link stood for other content.
        QFile f(changed);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
    }
    QVERIFY(QFile::rename(moved, moved + QStringLiteral(".elsewhere")));
    // Taken after the check, so that only requests made by reupload are counted.
    const int requestsBefore = relay.requests().size();

    const auto cli = history({"reupload", "--host", "BaiDu", "--dead"});
    // One file was sent, but two were refused, and any refusal makes the status 1.
    QCOMPARE(cli->exitCode(), 1);
    // Each success prints the old link and the new one on a line. The new link is the content's
    // address on the relay, so storedLink() can predict it.
    QCOMPARE(cli->outLines(), QStringList({deadSame + " " + storedLink(same)}));
    QCOMPARE(cli->errLines().size(), 2);
    QVERIFY2(cli->err().contains("file has changed since it was sent: " + changed.toUtf8()),
        cli->err().constData());
    QVERIFY2(cli->err().contains("file is no longer at " + moved.toUtf8()), cli->err().constData());
    // One file sent, to the host asked for; the refused ones sent nothing.
    const QList<QJsonObject> requests = relay.requests();
    QCOMPARE(requests.size(), requestsBefore + 1);
    QVERIFY(relay.serves(storedLink(same), same));

    HistoryStore store(dbPath());
    QVERIFY(store.open());
    const std::optional<HistoryEntry> successor = store.newestSuccessor(sameId);
    QVERIFY(successor);
    QCOMPARE(successor->link, storedLink(same));
    QCOMPARE(successor->host, QStringLiteral("BaiDu"));
    QCOMPARE(successor->program, QStringLiteral("quorbel-history"));
    // The new entry points back at the one it replaces; the old entry stays in the history.
    // rewrite depends on this tie to find the new link for an old one.
    QCOMPARE(successor->predecessor, sameId);
    // A replaced link is not sent again by the next --dead.
    const auto again = history({"reupload", "--dead"});
    // The changed and the moved file still have no replacement and may be refused again, so only
    // stdout is compared, which must show no new link.
    QCOMPARE(again->outLines(), QStringList());
}

void TestHistoryCli::rewriteReplacesOnlyReplacedLinks()
{
    const QString file = writeImage(QStringLiteral("a.png"));
    const QString live = writeImage(QStringLiteral("b.png"));
    const QString dead = dyingLink(QStringLiteral("gone"), file);
    insert(dead, file);
    // This link is in the history but was never replaced, so rewrite must leave it alone, just
    // like the link the history does not know.
    QCOMPARE(upload({live})->exitCode(), 0);
    QCOMPARE(history({"check"})->exitCode(), 1);
    QCOMPARE(history({"reupload", "--dead"})->exitCode(), 0);
    const QString unknown = QStringLiteral("https://img.example/unknown.png");
    // The dead link appears three times, in Markdown, in an HTML attribute and in plain text
    // followed by a comma, so finding where a link ends is tested too.
    const QString text = QStringLiteral("# Notes\n\n![a](%1)\n\nLive: %2.\n\nUnknown: %3\n\n"
                                        "<img src=\"%1\">\nSee %1, again.\n")
                             .arg(dead, storedLink(live), unknown);
    const QString doc = home->filePath(QStringLiteral("notes.md"));
    {
        QFile f(doc);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    // Read and write for the owner and read for the group is unlikely to be what a new file gets
    // by default, so a rewrite that lost the permissions would show.
    QVERIFY(QFile::setPermissions(doc, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QDateTime modified = QFileInfo(doc).lastModified();

    const auto dry = history({"rewrite", "--dry-run", doc});
    QCOMPARE(dry->exitCode(), 0);
    const QString now = storedLink(file);
    QCOMPARE(QString::fromUtf8(dry->out()),
        QStringLiteral("--- %1\n+++ %1\n@@ -1,10 +1,10 @@\n # Notes\n \n-![a](%2)\n+![a](%3)\n \n"
                       " Live: %4.\n \n Unknown: %5\n \n-<img src=\"%2\">\n+<img src=\"%3\">\n"
                       "-See %2, again.\n+See %3, again.\n")
            .arg(doc, dead, now, storedLink(live), unknown));
    QFile same(doc);
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(same.readAll()), text);
    same.close();
    // A dry run may not write the file at all, not even with the same content.
    QCOMPARE(QFileInfo(doc).lastModified(), modified);

    const auto done = history({"rewrite", doc});
    QCOMPARE(done->exitCode(), 0);
    // Counts places in the text, not different links: one link was replaced three times.
    QCOMPARE(done->outLines(), QStringList({doc + ": 3 links replaced"}));
    QFile rewritten(doc);
    QVERIFY(rewritten.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(rewritten.readAll()), QString(text).replace(dead, now));
    // Qt also reports what the current user may do, in flags of its own. The mask keeps only the
    // owner, group and other bits, so the comparison does not depend on who runs the test.
    const auto modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    QCOMPARE(QFile::permissions(doc) & modeBits,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Nothing left to change: the file is not written again.
    const QDateTime after = QFileInfo(doc).lastModified();
    const auto twice = history({"rewrite", doc});
    QCOMPARE(twice->exitCode(), 0);
    QCOMPARE(twice->out(), QByteArray());
    QCOMPARE(QFileInfo(doc).lastModified(), after);
}

void TestHistoryCli::rewriteLeavesNonText()
{
    const QString file = writeImage(QStringLiteral("a.png"));
    insert(dyingLink(QStringLiteral("gone"), file), file);
    QCOMPARE(history({"check"})->exitCode(), 1);
    QCOMPARE(history({"reupload", "--dead"})->exitCode(), 0);
    // Both contents begin with a dead link that has a replacement, so there is something to
    // rewrite and only the refusal keeps the bytes as they are. The length 3 is needed because the
    // appended bytes start with a NUL, which would otherwise end the literal.
    const QByteArray binary
        = dyingLink(QStringLiteral("gone"), file).toUtf8() + QByteArray("\0\xff\xfe", 3);
    // The byte E9 is a Latin-1 letter. In UTF-8 it would have to be followed by two continuation
    // bytes, and here a t follows, so the text is not valid UTF-8.
    const QByteArray latin1 = dyingLink(QStringLiteral("gone"), file).toUtf8() + "\xe9t\xe9\n";
    for (const QByteArray &bytes : {binary, latin1}) {
        const QString path = home->filePath(QStringLiteral("odd.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const auto cli = history({"rewrite", path});
        QCOMPARE(cli->exitCode(), 1);
        QVERIFY2(cli->err().contains("not a text file"), cli->err().constData());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }
}

void TestHistoryCli::forgetting()
{
    for (int n = 1; n <= 5; ++n)
        QVERIFY(insert(QStringLiteral("https://img.example/%1").arg(n), QString(), n));
    QVERIFY(insert(QStringLiteral("https://img.example/1"), QString(), 6)); // the same link again
    const auto link = history({"forget", "https://img.example/1"});
    QCOMPARE(link->exitCode(), 0);
    QCOMPARE(link->outLines(), QStringList({"2 uploads forgotten"}));
    // The bound is exclusive: of the uploads 2 to 5 still there, 2 and 3 go, while 4, dated
    // exactly 08:04, stays.
    const auto before = history({"forget", "--before", "2026-03-01T08:04:00Z"});
    QCOMPARE(before->outLines(), QStringList({"2 uploads forgotten"}));
    QCOMPARE(history({"list", "--format", "url"})->outLines(),
        QStringList({"https://img.example/5", "https://img.example/4"}));
    // Uploads 4 and 5 are the two that were left.
    QCOMPARE(history({"forget", "--all"})->outLines(), QStringList({"2 uploads forgotten"}));
    QCOMPARE(history({"list"})->out(), QByteArray());
}

void TestHistoryCli::concurrentRecorders()
{
    // Four writers with 500 files each make 2000 entries in one database. Writer 0 is the window,
    // running in this process; writers 1 to 3 are quorbel-upload processes.
    constexpr int kEach = 500;
    QStringList files[4];
    for (int w = 0; w < 4; ++w) {
        for (int n = 0; n < kEach; ++n)
            files[w] << writeImage(QStringLiteral("w%1-%2.png").arg(w).arg(n));
    }
    // The window reads where the history is when it opens.
    qputenv("XDG_DATA_HOME", home->filePath(QStringLiteral("data")).toUtf8());
    WindowFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(fixture.openWindow());
    MabrexPic *window = fixture.window();
    window->setRelay(relay.endpoint());
    window->addImageFiles(WindowDriver::fileUrls(files[0]));
    // Adding files is waited for before the uploads start, so that the window has its full batch
    // when the other writers begin.
    QTRY_COMPARE_WITH_TIMEOUT(WindowDriver::table(*window)->rowCount(), kEach, 60000);

    std::vector<std::unique_ptr<CliProcess>> clis;
    for (int w = 1; w < 4; ++w) {
        clis.push_back(std::make_unique<CliProcess>());
        clis.back()->setEnvironment(env(relay.port()));
        // Uses start() and not run(), which would wait for each process to end and leave nothing
        // concurrent. The window's batch then runs while the three processes do.
        QVERIFY(clis.back()->start(QStringList({"--quiet"}) + files[w]));
    }
    QVERIFY(WindowDriver::runBatch(*window, 240000));
    for (const auto &cli : clis) {
        QVERIFY(cli->waitForFinished(240000));
        QCOMPARE(cli->exitCode(), 0);
        QCOMPARE(cli->outLines().size(), kEach);
        QCOMPARE(cli->err(), QByteArray());
    }
    QVERIFY(fixture.closeWindow()); // writes the window's last entries
    qunsetenv("XDG_DATA_HOME");

    HistoryStore store(dbPath());
    QVERIFY(store.open());
    const QVector<HistoryEntry> all = store.page(HistoryQuery(), 0, -1);
    QCOMPARE(all.size(), 4 * kEach);
    // Counting by path catches both kinds of error: an entry lost to a locked database gives 0,
    // one recorded twice gives 2. The total alone could hide one behind the other.
    QHash<QString, int> seen;
    for (const HistoryEntry &e : all)
        ++seen[e.path];
    for (int w = 0; w < 4; ++w) {
        for (const QString &path : files[w])
            QCOMPARE(seen.value(path), 1);
    }
    for (const HistoryEntry &e : all) {
        QCOMPARE(e.link, storedLink(e.path));
        // Also shows that entries of different writers were not mixed up: the w0 files belong to
        // the window, which records itself as quorbel.
        QCOMPARE(e.program,
            e.name.startsWith(QLatin1String("w0-")) ? QStringLiteral("quorbel")
                                                    : QStringLiteral("quorbel-upload"));
    }
}

void TestHistoryCli::sigkillKeepsCommittedEntries()
{
    QStringList files;
    for (int n = 0; n < 500; ++n)
        files << writeImage(QStringLiteral("k%1.png").arg(n));
    CliProcess cli;
    cli.setEnvironment(env(relay.port()));
    QVERIFY(cli.start(QStringList({"--quiet"}) + files));
    // With 500 files, waiting for 50 links puts the kill well into the run but far from its end.
    QVERIFY2(cli.waitForStdoutLines(50, 60000), "50 links were printed");
    QVector<HistoryEntry> committed;
    {
        HistoryStore reader(dbPath());
        QVERIFY(reader.open());
        // Entries may reach the database later than their links reach stdout, so the count is
        // polled. What is read here is committed, and none of it may be missing after the kill.
        QTRY_VERIFY2_WITH_TIMEOUT(
            reader.count(HistoryQuery()) >= 50, "50 entries were committed", 60000);
        committed = reader.page(HistoryQuery(), 0, -1);
    }
    // Had the upload already finished, the signal would interrupt nothing and the rest of the test
    // would prove nothing.
    QVERIFY2(cli.isRunning(), "the upload was still running when the entries were read");
    cli.sendSignal(SIGKILL);
    QVERIFY(cli.waitForFinished(10000));
    QVERIFY2(cli.isRunning() == false, "the upload was killed");

    HistoryStore store(dbPath());
    QVERIFY(store.open());
    const QStringList printed = cli.outLines();
    const QVector<HistoryEntry> after = store.page(HistoryQuery(), 0, -1);
    QVERIFY(after.size() >= committed.size());
    // A link is printed before its entry is committed, so the kill may leave printed links without
    // an entry, but never an entry whose link was not printed. The loop over the entries below
    // checks the same link by link.
    QVERIFY(after.size() <= printed.size());
    for (const HistoryEntry &e : committed) {
        // Looked up by id, so an entry must survive as the same row with the same link and
        // checksum, not merely as an equal number of rows.
        const std::optional<HistoryEntry> kept = store.entry(e.id);
        QVERIFY(kept);
        QCOMPARE(kept->link, e.link);
        QCOMPARE(kept->sha256, e.sha256);
    }
    for (const HistoryEntry &e : after)
        QVERIFY(printed.contains(e.link));
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        // SQLite answers with the single row ok when the file's structure is sound. The query runs
        // on a separate connection, closed again before the next upload.
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    // The next upload is recorded after it.
    const QString next = writeImage(QStringLiteral("next.png"));
    QCOMPARE(upload({next})->exitCode(), 0);
    // The store opened after the kill is still open here and sees the entry another process has
    // just added, so the killed writer left no lock that blocks later ones.
    QCOMPARE(store.count(HistoryQuery()), qint64(after.size() + 1));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included here; without it the meta-object code would be missing when linking.
QUORBEL_TEST_MAIN(TestHistoryCli)
#include "tst_historycli.moc"
