// A second launch handing 1000 files to the open window, both the built `quorbel` on Qt's
// offscreen platform in a runtime directory of their own:
//
//   bench_launch [RUNS]     (default 5)
//
// From the second launch's start: until it is gone, and until the window's 1000th row is there
// (read from the trace line adding a row writes). Each run has a fresh window.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFiles = 1000;
constexpr int kDefaultRuns = 5;
constexpr double kRowsTargetMs = 1000;
constexpr double kGoneTargetMs = 500;
constexpr int kLimitMs = 30000;
const QByteArray kRowLine = QByteArrayLiteral("你选择的文件为: ");

QProcessEnvironment environmentFor(const QString &runtime)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QString());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return environment;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Run
{
    double goneMs = -1;
    double rowsMs = -1;
    QString trouble;
};

// One window, one bare launch to know it serves, then the measured launch.
Run runOnce(const QString &runtime, const QStringList &files)
{
    Run run;
    QProcess window;
    window.setProcessEnvironment(environmentFor(runtime));
    window.start(QStringLiteral(QUORBEL_PROGRAM), QStringList());
    QProcess bare;
    bare.setProcessEnvironment(environmentFor(runtime));
    // A bare launch ends at once either way; it is the window's only once the window serves.
    for (QDeadlineTimer ready(kLimitMs); !ready.hasExpired();) {
        if (QFile::exists(QDir(runtime).filePath(QStringLiteral("org.example.quorbel")))) {
            bare.start(QStringLiteral(QUORBEL_PROGRAM), QStringList());
            if (bare.waitForFinished(kLimitMs) && bare.exitCode() == 0)
                break;
        }
        QThread::msleep(10);
    }
    window.readAllStandardOutput();

    QProcess second;
    second.setProcessEnvironment(environmentFor(runtime));
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(QUORBEL_PROGRAM), files);
    int rows = 0;
    QByteArray pending;
    QDeadlineTimer limit(kLimitMs);
    while (!limit.hasExpired() && (rows < kFiles || run.goneMs < 0)) {
        // waitForFinished() is false for a process already reaped, so the state is asked first.
        if (run.goneMs < 0 && (second.state() == QProcess::NotRunning || second.waitForFinished(0)))
            run.goneMs = clock.nsecsElapsed() / 1e6;
        if (rows < kFiles && window.waitForReadyRead(1)) {
            pending += window.readAllStandardOutput();
            int line;
            while ((line = pending.indexOf('\n')) >= 0) {
                if (pending.startsWith(kRowLine) && ++rows == kFiles)
                    run.rowsMs = clock.nsecsElapsed() / 1e6;
                pending.remove(0, line + 1);
            }
        } else if (run.goneMs < 0) {
            second.waitForFinished(1);
        }
    }
    if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0) {
        run.goneMs = -1;
        run.trouble = QStringLiteral("second launch: status %1, %2")
                          .arg(second.exitCode())
                          .arg(QString::fromUtf8(second.readAllStandardOutput().right(300)));
    } else if (rows < kFiles) {
        run.trouble = QStringLiteral("%1 rows; the window said: %2")
                          .arg(rows)
                          .arg(QString::fromUtf8(pending.right(300)));
    }
    window.kill();
    window.waitForFinished();
    second.kill();
    second.waitForFinished();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRuns;
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        const QString path
            = dir.filePath(QStringLiteral("handed-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("\x89PNG\r\n\x1a\n", 8) != 8) {
            std::fprintf(stderr, "bench_launch: cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << path;
    }

    std::vector<double> gone;
    std::vector<double> rows;
    for (int i = 0; i < runs; ++i) {
        const QString runtime = dir.filePath(QStringLiteral("runtime-%1").arg(i));
        QDir().mkdir(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const Run run = runOnce(runtime, files);
        if (run.goneMs < 0 || run.rowsMs < 0) {
            std::fprintf(stderr,
                "bench_launch: run %d: the hand-off did not finish within %d ms (%s)\n", i + 1,
                kLimitMs, qPrintable(run.trouble));
            return 1;
        }
        gone.push_back(run.goneMs);
        rows.push_back(run.rowsMs);
    }

    const double goneMedian = median(gone);
    const double rowsMedian = median(rows);
    const double goneMax = *std::max_element(gone.begin(), gone.end());
    const double rowsMax = *std::max_element(rows.begin(), rows.end());
    std::printf("A second launch hands %d files to the open window (%d runs)\n", kFiles, runs);
    std::printf("| | median | slowest | target |\n|---|---|---|---|\n");
    std::printf("| second process gone | %.0f ms | %.0f ms | <= %.0f ms |\n", goneMedian, goneMax,
        kGoneTargetMs);
    std::printf("| %d rows in the window | %.0f ms | %.0f ms | <= %.0f ms |\n", kFiles, rowsMedian,
        rowsMax, kRowsTargetMs);
    std::fflush(stdout);
    return goneMedian <= kGoneTargetMs && rowsMedian <= kRowsTargetMs ? 0 : 1;
}
