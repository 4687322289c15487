/*
 * Runs child programs and measures them, makes upload files, builds a matching curl command line
 * and keeps the figures apart from trace output. A measurement goes through bench_measure, whose
 * single line of four figures runChild() turns into a ChildRun. The report stream is the one piece
 * of shared state: divertTrace() replaces it, so a pointer obtained from report() before that call
 * would write to /dev/null afterwards.
 */
#include "benchsupport.h"

#include "upload/relayprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#ifndef QUORBEL_BENCH_MEASURE
#error "QUORBEL_BENCH_MEASURE must name the bench_measure executable (set by bench/CMakeLists.txt)"
#endif

namespace Bench {

namespace {

FILE *g_report = stdout;

// No upload here takes near this long; a child past it has hung.
constexpr int kChildLimitMs = 240000;

// splitmix64: fast, and every seed gives a different stream.
quint64 nextRandom(quint64 &state)
{
    // The step is odd, so the state passes through all 2^64 values before it repeats.
    quint64 z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

ChildRun runChild(const QString &program, const QStringList &args, const QString &stdoutPath)
{
    // Each early return hands back these defaults, so exitCode -1 means there are no figures to
    // use.
    ChildRun run;
    QProcess measure;
    measure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    measure.start(QStringLiteral(QUORBEL_BENCH_MEASURE),
        QStringList {stdoutPath.isEmpty() ? QStringLiteral("/dev/null") : stdoutPath, program}
            + args);
    if (!measure.waitForFinished(kChildLimitMs)) {
        std::fprintf(stderr, "%s did not end within %d ms\n", qPrintable(program), kChildLimitMs);
        measure.kill();
        measure.waitForFinished();
        return run;
    }
    // A line such as "1.250000 0.800000 20480 0" gives four fields once simplified() has dropped
    // its newline. The exit code tested below is that of bench_measure itself; a failure of the
    // measured program arrives as the fourth figure and still yields a full result.
    const QList<QByteArray> figures = measure.readAllStandardOutput().simplified().split(' ');
    if (measure.exitCode() != 0 || figures.size() != 4)
        return run;
    run.wallSeconds = figures[0].toDouble();
    run.cpuSeconds = figures[1].toDouble();
    run.peakRssKb = figures[2].toLong();
    run.exitCode = figures[3].toInt();
    return run;
}

bool writeImage(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (size < 8 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write("\x89PNG\r\n\x1a\n", 8) != 8)
        return false;
    constexpr qint64 kChunk = 4 * 1024 * 1024;
    std::vector<quint64> words(kChunk / sizeof(quint64));
    quint64 state = seed;
    // For a size of 5 MiB, 5242872 bytes are left after the signature: one chunk of 4194304, then
    // one of 1048568. The same size and seed give the same file.
    for (qint64 left = size - 8; left > 0;) {
        for (quint64 &w : words)
            w = nextRandom(state);
        const qint64 n = std::min(left, kChunk);
        if (file.write(reinterpret_cast<const char *>(words.data()), n) != n)
            return false;
        left -= n;
    }
    // Writes are buffered, so a full disk may show only here.
    return file.flush();
}

QStringList curlUploadArgs(const QString &file, const QString &url, const QString &origin,
    const QString &referer, const QString &caFile)
{
    using namespace RelayProtocol;
    auto field = [](const char *name, const QString &value) {
        return QLatin1String(name) + QLatin1Char('=') + value;
    };
    // The empty "Expect:" removes the header curl may add to large uploads, which would make it
    // wait for an interim reply. "--noproxy *" keeps proxy settings in the environment from
    // rerouting the transfer.
    QStringList args = {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"),
        QStringLiteral("--http1.1"), QStringLiteral("--proto"), QStringLiteral("=https"),
        QStringLiteral("--cacert"), caFile, QStringLiteral("-H"), QStringLiteral("Expect:"),
        QStringLiteral("-H"), QStringLiteral("Origin: ") + origin, QStringLiteral("-H"),
        QStringLiteral("Referer: ") + referer};
    const QString empty = QLatin1String(kEmptyPreview);
    // The order here is the order of the parts in the body, and formShape() arrays compare equal
    // only if it matches. The "@" makes curl send the file's contents.
    for (const QString &part :
        {field(kFileIdField, fileIdFor(file)), field(kInitialPreviewField, empty),
            field(kInitialPreviewConfigField, empty), field(kInitialPreviewThumbTagsField, empty),
            field(kApiTypeField, QStringLiteral("ali")), field(kFilePart, QLatin1Char('@') + file)})
        args << QStringLiteral("-F") << part;
    return args << url;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Sorted 1, 2, 3, 4 gives mid 2 and the mean of 2 and 3, 2.5; sorted 1, 3, 5 gives mid 1 and
    // the value 3.
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double childCpuSeconds(const char *name)
{
    // The parentheses force a match on the whole name. Linux keeps at most 15 characters of it, so
    // a longer `name` finds nothing.
    const QByteArray wanted = QByteArray("(") + name + ") ";
    const QByteArray self = QByteArray::number(qint64(getpid()));
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // Entries without a leading digit are not processes, and a process may end between the
        // listing and the open.
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int nameAt = line.indexOf(wanted);
        if (nameAt < 0)
            continue;
        // After "pid (comm) ": state, ppid, ... utime and stime are fields 14 and 15.
        const QList<QByteArray> fields = line.mid(nameAt + wanted.size()).split(' ');
        // The list starts at field 3, so field n sits at index n - 3: ppid at 1, utime at 11,
        // stime at 12. At 100 ticks per second, 150 + 50 ticks are 2 seconds.
        if (fields.size() > 12 && fields[1] == self)
            return double(fields[11].toLongLong() + fields[12].toLongLong())
                / double(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

QString fileIdFor(const QString &path)
{
    const QFileInfo info(path);
    return QString::number(info.size()) + QLatin1Char('_') + info.fileName();
}

QJsonArray formShape(const QJsonObject &request)
{
    return request.value(QStringLiteral("parts")).toArray();
}

void divertTrace()
{
    // Text still buffered would otherwise follow the descriptor to /dev/null.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        return;
    g_report = fdopen(saved, "w");
    // Replacing the descriptor beneath stdout also catches code that already holds stdout, and
    // children that inherit it.
    dup2(null, STDOUT_FILENO);
    close(null);
    if (!g_report)
        g_report = stderr;
}

FILE *report()
{
    return g_report;
}

} // namespace Bench
