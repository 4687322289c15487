// The history at scale: 100,000 entries listed to a pipe and searched by quorbel-history, what
// recording costs an upload, and a check of 1,000 links on the loopback relay. Each figure is
// printed beside its target; wall times are medians.
#include "benchsupport.h"

#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "support/relayprocess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Seeds a temporary SQLite database, then times the quorbel-history program over it in child
// processes, HistoryRecorder inside this process, and a test build of the program against a local
// relay. The database must be filled before the first listing, and the recorder runs after the
// searches because it writes to the same database. A failed timed run travels as -1 from
// timedRun() through medianRun() to row(), which prints it as OVER. A missed target changes only
// the printed verdict; the exit status is 1 when the setup or the link check fails.
constexpr int kRuns = 5;

// Fills the history with `count` uploads in one transaction, as a year of heavy use would.
bool fill(const QString &path, int count)
{
    {
        // Nothing below creates the uploads table or the folders above the database, so the insert
        // relies on open() having made them. The scope closes this store before a second
        // connection writes to the same file.
        HistoryStore store(path);
        if (!store.open())
            return false;
    }
    bool ok = false;
    {
        // The inner scope destroys the query and the handle before removeDatabase(), which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        ok = db.open() && db.transaction();
        QSqlQuery q(db);
        // Prepared once and executed for each entry. The placeholders are positional, so the
        // addBindValue() calls below must keep the order of the eight columns from time to link.
        ok = ok
            && q.prepare(
                QStringLiteral("INSERT INTO uploads (time, path, name, size, mtime, sha256, "
                               "host, link, location_removed, program) VALUES (?, ?, ?, ?, ?, "
                               "?, ?, ?, 0, 'quorbel-upload')"));
        const qint64 t0 = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        for (int n = 0; ok && n < count; ++n) {
            // Hashing the counter gives each entry a digest and a link of its own, the same ones
            // on every run.
            const QByteArray sha
                = QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256);
            // Entries lie 300,000 ms, or five minutes, apart: 100,000 of them span about 347 days.
            // The file time bound below is one second before the upload.
            q.addBindValue(t0 + qint64(n) * 300000);
            q.addBindValue(QStringLiteral("/home/user/Pictures/shots/shot %1.png").arg(n));
            q.addBindValue(QStringLiteral("shot %1.png").arg(n));
            q.addBindValue(100000 + n);
            q.addBindValue(t0 + qint64(n) * 300000 - 1000);
            q.addBindValue(sha);
            // Every third entry, from n = 0 on, gets BaiDu and the other two get ali.
            q.addBindValue(n % 3 ? QStringLiteral("ali") : QStringLiteral("BaiDu"));
            q.addBindValue(
                QStringLiteral("https://img.example/%1.png").arg(QString::fromLatin1(sha.toHex())));
            ok = q.exec();
        }
        // After a failed insert the commit is skipped, and SQLite drops the open transaction when
        // the connection closes, so no partial history stays.
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return ok;
}

// Wall time of one run of `program`, its standard output read through a pipe to its end.
double timedRun(const QString &program, const QStringList &args, const QProcessEnvironment &env,
    qint64 *outBytes)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Keeps error output out of the byte count.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    qint64 bytes = 0;
    p.waitForStarted();
    // The second condition keeps the loop going after the process has ended until its last
    // buffered output is counted. The time therefore covers start-up, output and exit.
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(100);
        bytes += p.readAllStandardOutput().size();
        // A run longer than 60 s is killed and counts as failed; *outBytes then keeps its earlier
        // value.
        if (timer.elapsed() > 60000) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    *outBytes = bytes;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? seconds : -1;
}

// One failed run fails the whole series, since a median over fewer runs would not match the
// printed run count. *outBytes ends up with the size from the last run.
double medianRun(const QString &program, const QStringList &args, const QProcessEnvironment &env,
    qint64 *outBytes)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const double t = timedRun(program, args, env, outBytes);
        if (t < 0)
            return -1;
        times.push_back(t);
    }
    return Bench::median(times);
}

// The check for a negative value catches failed runs: -1 scaled to milliseconds arrives as -1000,
// which would otherwise pass as under the target.
void row(const char *what, double measured, const char *unit, double target)
{
    std::fprintf(Bench::report(), "| %-58s | %9.1f %-2s | <= %6.1f %-2s | %s |\n", what, measured,
        unit, target, unit, measured >= 0 && measured <= target ? "ok" : "OVER");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Bench::divertTrace();
    // Text that is not a number gives 0 and so an empty history. The match counts named in the
    // search rows hold for the default count.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir home;
    const QString dbPath = home.filePath(QStringLiteral("data/quorbel/history.sqlite"));
    if (!fill(dbPath, count)) {
        std::fprintf(stderr, "bench_history: cannot fill %s\n", qPrintable(dbPath));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // dbPath lies at quorbel/history.sqlite under this folder, so the child reads the filled
    // history and not the user's own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    const QString history = QStringLiteral(QUORBEL_HISTORY_BIN);

    // A loaded machine moves every figure here; the load is printed beside them.
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray loadAverage
        = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : "unknown";
    // Listings read their slices on up to eight threads: the cores are printed too.
    std::fprintf(Bench::report(),
        "History of %d entries (median of %d runs; %d cores as Qt counts them; load average "
        "%s)\n\n",
        count, kRuns, QThread::idealThreadCount(), loadAverage.constData());
    std::fprintf(Bench::report(), "| %-58s | %12s | %12s |    |\n|---|---|---|---|\n", "",
        "measured", "target");
    qint64 bytes = 0;
    const double list = medianRun(history, {"list"}, env, &bytes);
    // medianRun() must have returned before this label is built, because the label shows the bytes
    // it counted.
    row(qPrintable(QStringLiteral("list to a pipe (%1 lines, %2 MiB)")
                       .arg(count)
                       .arg(bytes / 1048576.0, 0, 'f', 1)),
        list * 1000, "ms", 100);
    const double listUrl = medianRun(history, {"list", "--format", "url"}, env, &bytes);
    row("list --format url to a pipe", listUrl * 1000, "ms", 100);
    const double one = medianRun(history, {"search", "shot 77777.png"}, env, &bytes);
    row("search a name (one match)", one * 1000, "ms", 50);
    // Matches shot 9999 itself and shot 99990 to shot 99999, which makes 11 among 100,000 entries.
    const double many = medianRun(history, {"search", "shot 9999"}, env, &bytes);
    row("search a name part (11 matches)", many * 1000, "ms", 50);
    const double none = medianRun(history, {"search", "no such text"}, env, &bytes);
    row("search a text found nowhere", none * 1000, "ms", 50);

    // What an upload waits for when it is recorded: the recorder's add(), the rest being its own
    // thread's. A recorder that writes each entry, in this process, as uploads would.
    {
        HistoryRecorder recorder(dbPath, QStringLiteral("quorbel-upload"));
        HistoryEntry e;
        e.path = QStringLiteral("/tmp/x.png");
        e.name = QStringLiteral("x.png");
        e.host = QStringLiteral("ali");
        e.program = QStringLiteral("bench");
        std::vector<double> adds;
        for (int i = 0; i < 1000; ++i) {
            // The link is built before the clock starts, so only add() is timed.
            e.link = QStringLiteral("https://img.example/bench/%1.png").arg(i);
            QElapsedTimer t;
            t.start();
            recorder.add(e);
            adds.push_back(t.nsecsElapsed() / 1e6);
        }
        QElapsedTimer drain;
        drain.start();
        const int lost = recorder.finish();
        // back() is the slowest call only once the times are sorted.
        std::sort(adds.begin(), adds.end());
        row("recording: add() for one upload, slowest of 1000", adds.back(), "ms", 1);
        std::fprintf(Bench::report(),
            "|   (median add() %.4f ms; the recorder's thread wrote the 1000 entries, one "
            "transaction each, in %.0f ms more; %d lost) | | | |\n",
            Bench::median(adds), drain.nsecsElapsed() / 1e6, lost);
    }

    // 1,000 links on the loopback relay: written into its data folder as it stores uploads.
    RelayProcess relay;
    if (!relay.start())
        return 1;
    // A database of its own, so that check --all meets these 1,000 links and not the 100,000
    // made-up ones.
    const QString checkDb = home.filePath(QStringLiteral("check/quorbel/history.sqlite"));
    {
        HistoryStore store(checkDb);
        if (!store.open())
            return 1;
        for (int n = 0; n < 1000; ++n) {
            // The eight signature bytes, the counter and the filler make a distinct body for each
            // n, hence a distinct hash and file name. For n = 7 that is 8 + 1 + 200 = 209 bytes.
            const QByteArray bytes
                = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray::number(n) + QByteArray(200, 'c');
            const QString name
                = QString::fromLatin1(
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
                + QStringLiteral(".png");
            QFile f(QDir(relay.dataDir()).filePath(name));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                return 1;
            HistoryEntry e;
            e.path = QStringLiteral("/tmp/c%1.png").arg(n);
            e.name = QFileInfo(e.path).fileName();
            e.size = bytes.size();
            e.host = QStringLiteral("ali");
            e.link = QStringLiteral("https://localhost:%1/i/%2").arg(relay.port()).arg(name);
            e.program = QStringLiteral("bench");
            if (!store.record(e))
                return 1;
        }
    }
    QProcessEnvironment checkEnv = env;
    checkEnv.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("check")));
    checkEnv.insert(QStringLiteral("QUORBEL_TEST_RELAY_PORT"), QString::number(relay.port()));
    checkEnv.insert(QStringLiteral("QUORBEL_TEST_RELAY_CA"),
        RelayProcess::certsDir() + QStringLiteral("/ca.pem"));
    std::vector<double> checks;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        p.setProcessEnvironment(checkEnv);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(QUORBEL_HISTORY_TEST_BIN), {"check", "--all"});
        // waitForFinished() comes first, as the exit code and the full output exist only after it.
        // Anything but exactly 1,000 alive lines ends the benchmark, because the time of an
        // incomplete check would mean nothing.
        if (!p.waitForFinished(60000) || p.exitCode() != 0
            || p.readAllStandardOutput().count("alive\t") != 1000) {
            std::fprintf(stderr, "bench_history: check did not find 1000 links alive: %s\n",
                p.readAllStandardError().constData());
            return 1;
        }
        checks.push_back(t.nsecsElapsed() / 1e9);
    }
    row("check of 1,000 links on loopback (median of 3)", Bench::median(checks), "s", 5);
    return 0;
}
