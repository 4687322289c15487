// quorbel-upload beside the curl command line, both sending to an nginx sink on loopback that
// is not the bottleneck: one large image, then a batch of small ones over one connection.
//
//   bench_cli [MiB COUNT]          (default 512 MiB; 500 files of 100 KiB)
//
// quorbel-upload runs as its test build (the same code, the sink's port and CA taken from its
// environment); each run is a child process, so its peak memory is its own.
#include "benchsupport.h"
#include "nginxsink.h"
#include "upload/uploadreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>
#include <vector>

#ifndef QUORBEL_UPLOAD_TEST_BIN
#error "QUORBEL_UPLOAD_TEST_BIN must name quorbel-upload's test build (bench/clibench.cmake)"
#endif
#ifndef QUORBEL_TEST_CERTS
#error "QUORBEL_TEST_CERTS must name the directory scripts/make-certs filled"
#endif

namespace {

constexpr qint64 kDefaultMiB = 512;
constexpr int kDefaultCount = 500;
constexpr qint64 kBatchFileBytes = 100 * 1024;
// The small image gives each program's base memory, which is subtracted from its peak with the
// large one.
constexpr qint64 kTinyBytes = 1024;
constexpr int kRuns = 5;
// Ours may take this much of curl's time: a little more for one large body, no more for a
// batch, where our one process and connection serve every file.
constexpr double kLargeTarget = 1.05;
constexpr double kBatchTarget = 1.00;
// What an upload may add to the peak memory, as a share of the file.
constexpr double kMemoryShareTarget = 0.10;
// Used to pick the link out of curl's replies; our side's output is compared with the sink's link
// directly.
const QString kHostCode = QStringLiteral("ali");

// One child process with the sink's view of it. requests holds only what was logged from the start
// of this run on.
struct Run
{
    Bench::ChildRun child;
    NginxSink::Counters sink; // what the sink spent and read during the run
    int succeeded = 0;
    QList<NginxSink::Request> requests;
};

// The runs of one program on one set of files. Each figure is worked out per run and the median
// taken afterwards, so sinkBusy is a median of ratios, not a ratio of medians.
struct Side
{
    std::vector<Run> runs;

    // Takes a plain function pointer, so the lambdas passed in cannot capture anything.
    double median(double (*figure)(const Run &)) const
    {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(figure(r));
        return Bench::median(v);
    }
    double wall() const
    {
        return median([](const Run &r) { return r.child.wallSeconds; });
    }
    double cpu() const
    {
        return median([](const Run &r) { return r.child.cpuSeconds; });
    }
    double rssMiB() const
    {
        return median([](const Run &r) { return double(r.child.peakRssKb) / 1024; });
    }
    // CPU seconds per second of wall time: 0.5 means the sink kept half a core busy. A high figure
    // warns that the sink, not the sender, may have set the pace.
    double sinkBusy() const
    {
        return median([](const Run &r) { return r.sink.cpuSeconds / r.child.wallSeconds; });
    }
    double sinkReadMiB() const
    {
        return median([](const Run &r) { return double(r.sink.bytesRead) / (1024.0 * 1024.0); });
    }
    // Counts distinct connection ids within each run and keeps the highest count: a run whose
    // requests came over 7, 7 and 8 gives 2. Ids are not compared across runs, as each process
    // opens its own.
    int mostConnections() const
    {
        int most = 0;
        for (const Run &r : runs) {
            QSet<qint64> connections;
            for (const NginxSink::Request &q : r.requests)
                connections.insert(q.connection);
            most = qMax(most, int(connections.size()));
        }
        return most;
    }
};

// Runs one child at a time, with both programs writing to the same outPath. The links must
// therefore be counted before the next child starts, which measure() does.
class Bencher
{
public:
    Bencher(NginxSink &sink, const QString &outPath) : sink(sink), outPath(outPath) { }

    // One quorbel-upload process sending every file.
    Run ours(const QStringList &files)
    {
        return measure(QStringLiteral(QUORBEL_UPLOAD_TEST_BIN),
            QStringList {QStringLiteral("--quiet")} + files, files.size(), [this] {
                int links = 0;
                // Only a line that equals the sink's link exactly counts, so other output cannot
                // pass for a success.
                for (const QString &line : readOut().split('\n')) {
                    if (line == QLatin1String(NginxSink::kLink))
                        ++links;
                }
                return links;
            });
    }

    // One curl process sending every file, one --next each, over one connection.
    Run curl(const QStringList &files)
    {
        const RelayEndpoint relay = sink.endpoint();
        // As curl's first argument, -q shuts out the user's curlrc, which could otherwise change
        // what is measured.
        QStringList args {QStringLiteral("-q")};
        for (int i = 0; i < files.size(); ++i) {
            if (i > 0)
                args << QStringLiteral("--next");
            args << Bench::curlUploadArgs(
                files[i], relay.uploadUrl(), relay.origin(), relay.referer(), sink.caFile());
            // Ends each reply with a newline; without it the bodies would run together and could
            // not be parsed line by line.
            args << QStringLiteral("-w") << QStringLiteral("\\n");
        }
        return measure(QStringLiteral("curl"), args, files.size(), [this] {
            int links = 0;
            for (const QString &line : readOut().split('\n')) {
                if (UploadReply::linkFor(UploadReply::parse(line.toUtf8()), kHostCode))
                    ++links;
            }
            return links;
        });
    }

private:
    // Brackets the child with two readings of the sink and takes the difference. Each side passes
    // in its own way of counting links, since their outputs differ.
    template<typename CountLinks>
    Run measure(const QString &program, const QStringList &args, int count, CountLinks links)
    {
        // With 10 requests already logged and 500 files to send, the wait is for 510 entries and
        // the run's own begin at index 10.
        const int logged = sink.requests().size();
        const NginxSink::Counters before = sink.counters();
        Run run;
        run.child = Bench::runChild(program, args, outPath);
        // The child can exit before the sink has logged its last request, so the second reading
        // waits for the log to catch up.
        sink.waitForRequests(logged + count);
        const NginxSink::Counters after = sink.counters();
        run.sink = {after.cpuSeconds - before.cpuSeconds, after.bytesRead - before.bytesRead};
        run.requests = sink.requests().mid(logged);
        run.succeeded = links();
        // Only reports the mismatch. The run is returned as it is, and ok() in alternate() applies
        // the same three conditions to stop the benchmark.
        if (run.child.exitCode != 0 || run.succeeded != count || run.requests.size() != count)
            std::fprintf(stderr, "%s: exit %d, %d links and %d requests logged of %d\n",
                qPrintable(program), run.child.exitCode, run.succeeded, int(run.requests.size()),
                count);
        return run;
    }

    QString readOut() const
    {
        // Output that cannot be opened reads as empty, which gives no links and so a failed run.
        QFile out(outPath);
        return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : QString();
    }

    // Held by reference, so the sink has to outlive the Bencher; main declares it first.
    NginxSink &sink;
    QString outPath;
};

bool ok(const Run &run, int count)
{
    return run.child.exitCode == 0 && run.succeeded == count && run.requests.size() == count;
}

// Alternating runs, so that a change in the machine's load falls on both sides.
bool alternate(Bencher &bencher, const QStringList &files, Side *ours, Side *curl)
{
    // Both programs run before either result is checked, so when ours fails curl's run of that
    // round still takes place and reports its own errors.
    for (int i = 0; i < kRuns; ++i) {
        ours->runs.push_back(bencher.ours(files));
        curl->runs.push_back(bencher.curl(files));
        if (!ok(ours->runs.back(), files.size()) || !ok(curl->runs.back(), files.size()))
            return false;
    }
    return true;
}

// mib and files are the totals of one run, divided by the median wall time to give the rates.
void printRow(FILE *out, const char *name, const Side &side, double mib, int files)
{
    std::fprintf(out, "%-26s %9.3f %9.1f %9.1f %12.1f %8.2f %9.0f%% %12d\n", name, side.wall(),
        mib / side.wall(), files / side.wall(), side.rssMiB(), side.cpu(), 100 * side.sinkBusy(),
        side.mostConnections());
}

void printTable(FILE *out, const char *title, const Side &ours, const Side &curl, double mib,
    int files, double target)
{
    std::fprintf(out, "%s\n", title);
    std::fprintf(out, "%-26s %9s %9s %9s %12s %8s %10s %12s\n", "", "wall s", "MiB/s", "files/s",
        "peak RSS MiB", "CPU s", "sink busy", "connections");
    printRow(out, "curl CLI (anchor)", curl, mib, files);
    printRow(out, "quorbel-upload", ours, mib, files);
    // Below 1 means ours was faster. Medians of 2.04 s and 2.00 s give 1.02, which meets the large
    // image's target of 1.05 but misses the batch's 1.00.
    const double ratio = ours.wall() / curl.wall();
    std::fprintf(out, "%-26s %8.2fx %9s %9s %11.2fx %7.2fx\n", "quorbel-upload / curl", ratio, "",
        "", ours.rssMiB() / curl.rssMiB(), ours.cpu() / curl.cpu());
    // The single runs show the spread that the medians hide, and whether a slow one coincided with
    // a busy sink.
    for (const auto &side :
        {std::make_pair("quorbel-upload", &ours), std::make_pair("curl", &curl)}) {
        std::fprintf(out, "each run, %s, wall s / sink busy:", side.first);
        for (const Run &run : side.second->runs)
            std::fprintf(out, " %.3f/%.0f%%", run.child.wallSeconds,
                100 * run.sink.cpuSeconds / run.child.wallSeconds);
        std::fprintf(out, "\n");
    }
    std::fprintf(out,
        "sink read per run (TLS included): quorbel-upload %.1f MiB, curl %.1f MiB, "
        "bodies %.1f MiB\n",
        ours.sinkReadMiB(), curl.sinkReadMiB(), mib);
    std::fprintf(
        out, "target wall <= %.2fx curl: %s\n", target, ratio <= target ? "met" : "MISSED");
}

} // namespace

// Writes the images, starts the sink, then measures three sets in turn: the tiny image, the large
// one and the batch. Returns 2 for wrong arguments and 1 when a step fails, a batch used several
// connections or the sink read too little.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 mib = kDefaultMiB;
    int count = kDefaultCount;
    if (argc == 3) {
        bool mibOk = false;
        bool countOk = false;
        mib = QByteArray(argv[1]).toLongLong(&mibOk);
        count = QByteArray(argv[2]).toInt(&countOk);
        if (!mibOk || !countOk || mib <= 0 || count <= 0) {
            std::fprintf(stderr, "usage: %s [MiB COUNT]\n", argv[0]);
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [MiB COUNT]\n", argv[0]);
        return 2;
    }

    // Removes the images and the output file when main returns, whichever way it ends.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_cli-XXXXXX"));
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.png"));
    QStringList batch;
    // The && chain and the loop's condition stop at the first failed write, so a full disk is
    // reported once instead of being tried for each file.
    bool written = dir.isValid() && Bench::writeImage(large, mib * 1024 * 1024, 1)
        && Bench::writeImage(tiny, kTinyBytes, 2);
    for (int i = 0; written && i < count; ++i) {
        batch << dir.filePath(QStringLiteral("img_%1.png").arg(i, 3, 10, QLatin1Char('0')));
        written = Bench::writeImage(batch.last(), kBatchFileBytes, quint64(1000 + i));
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the test images in %s\n", qPrintable(dir.path()));
        return 1;
    }

    NginxSink sink(QStringLiteral(QUORBEL_TEST_CERTS));
    if (!sink.start())
        return 1;
    // The test build takes the sink from here; both sides go direct, whatever this shell has.
    qputenv("QUORBEL_TEST_RELAY_PORT", QByteArray::number(sink.port()));
    qputenv("QUORBEL_TEST_RELAY_CA", QFile::encodeName(sink.caFile()));
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    Bencher bencher(sink, dir.filePath(QStringLiteral("out.txt")));

    // Each set is alternated on its own, and the || chain skips the remaining sets after a
    // failure.
    Side oursTiny, curlTiny, oursLarge, curlLarge, oursBatch, curlBatch;
    if (!alternate(bencher, {tiny}, &oursTiny, &curlTiny)
        || !alternate(bencher, {large}, &oursLarge, &curlLarge)
        || !alternate(bencher, batch, &oursBatch, &curlBatch))
        return 1;

    FILE *out = Bench::report();
    // Kept in a named QByteArray because printTable receives a bare pointer into it.
    const QByteArray largeTitle = QStringLiteral("bench_cli: one %1 MiB image to an nginx sink on "
                                                 "loopback, median of %2 runs each, alternating")
                                      .arg(mib)
                                      .arg(kRuns)
                                      .toUtf8();
    printTable(out, largeTitle.constData(), oursLarge, curlLarge, double(mib), 1, kLargeTarget);
    // A difference of medians. For 512 MiB the limit is 51.2 MiB: a rise from 20 to 40 MiB adds
    // 20, or 3.91% of the image, and meets it.
    const double grownMiB = oursLarge.rssMiB() - oursTiny.rssMiB();
    std::fprintf(out,
        "peak RSS with a 1 KiB image: quorbel-upload %.1f MiB, curl %.1f MiB; the large image "
        "adds %.1f MiB (%.2f%% of it, limit %.0f%%): %s\n",
        oursTiny.rssMiB(), curlTiny.rssMiB(), grownMiB, 100 * grownMiB / double(mib),
        100 * kMemoryShareTarget, grownMiB <= kMemoryShareTarget * double(mib) ? "met" : "MISSED");
    std::fprintf(out, "\n");
    const QByteArray batchTitle = QStringLiteral("bench_cli: %1 images of %2 KiB in one command, "
                                                 "median of %3 runs each, alternating")
                                      .arg(count)
                                      .arg(kBatchFileBytes / 1024)
                                      .arg(kRuns)
                                      .toUtf8();
    // kBatchFileBytes is a qint64, so the product is formed in 64 bits: 500 files make 51,200,000
    // bytes, about 48.8 MiB.
    printTable(out, batchTitle.constData(), oursBatch, curlBatch,
        double(count * kBatchFileBytes) / (1024.0 * 1024.0), count, kBatchTarget);
    const bool oneConnection = oursBatch.mostConnections() == 1 && curlBatch.mostConnections() == 1;
    std::fprintf(out, "one connection per batch on both sides: %s\n", oneConnection ? "yes" : "NO");
    // A sink that read less than the bodies did not take them all: the figures would be void.
    const double largeRead = qMin(oursLarge.sinkReadMiB(), curlLarge.sinkReadMiB());
    const bool wholeBodies = largeRead >= double(mib);
    std::fprintf(out, "the sink read every body to its end: %s\n", wholeBodies ? "yes" : "NO");
    // Missed time or memory targets are only printed; the status depends on connection reuse and
    // whole bodies.
    return oneConnection && wholeBodies ? 0 : 1;
}
