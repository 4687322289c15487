// One large image through UploadClient and through the curl CLI, to the same nginx sink on
// loopback, which reads every body to its end and is not the bottleneck.
//
//   bench_largeupload [MiB]              (default 512)
//   bench_largeupload --client-only FILE PORT
//
// Each upload runs in a child process, so that its peak memory is its own.
#include "benchsupport.h"
#include "nginxsink.h"
#include "support/relayprocess.h"
#include "upload/relayendpoint.h"
#include "upload/uploadclient.h"
#include "upload/uploadreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Compares the two uploaders by running each as a child process and collecting wall time, CPU time
// and peak memory per run. The program starts itself again with --client-only for its own side,
// while Bencher starts both kinds of child and adds the CPU time the sink spent meanwhile. main()
// makes three preliminary uploads, then alternates the measured ones, and the check of the sink's
// log depends on that order. Missed targets are only printed; once the uploads are done, the exit
// status depends on whether both sides sent the same body.
constexpr qint64 kDefaultMiB = 512;
// Uploading so small a file shows what a process costs before the size of the image matters; its
// peak memory is the baseline subtracted at the end.
constexpr qint64 kTinyBytes = 1024;
constexpr int kRuns = 5;
// Ours may take this much longer than curl.
constexpr double kWallTarget = 1.10;
// What an upload may add to the process's baseline memory, as a share of the file.
constexpr double kMemoryShareTarget = 0.10;
// Used both for sending and for finding the link in the replies of both sides.
const QString kHostCode = QStringLiteral("ali");

// Both sides verify the sink against this one file: ours pins its contents, curl gets its path.
QString caFile()
{
    return QDir(RelayProcess::certsDir()).filePath(QStringLiteral("ca.pem"));
}

// The exit code is the child's verdict to its parent: 0 when the reply holds a link, 1 when it
// does not, 3 when the CA file cannot be read.
int clientOnly(const QString &file, int port)
{
    RelayEndpoint relay;
    relay.host = QStringLiteral("localhost");
    relay.port = port;
    QFile ca(caFile());
    if (!ca.open(QIODevice::ReadOnly))
        return 3;
    relay.pinnedCaPem = ca.readAll();
    UploadClient client(relay);
    return UploadReply::linkFor(client.send(file, kHostCode).reply, kHostCode) ? 0 : 1;
}

// The figures of one uploader: the measured runs of the large file and one run of the tiny file.
// The medians are worked out anew at each call and need at least one run, which main() ensures by
// printing only after every round succeeded.
struct Side
{
    std::vector<Bench::ChildRun> runs;
    Bench::ChildRun tiny;

    double wall() const { return medianOf(&Bench::ChildRun::wallSeconds); }
    double cpu() const { return medianOf(&Bench::ChildRun::cpuSeconds); }
    double sinkCpu() const { return medianOf(&Bench::ChildRun::sinkCpuSeconds); }
    // Has a loop of its own because the peak is stored in KiB and must be converted, 20480
    // becoming 20 MiB.
    double rssMiB() const
    {
        std::vector<double> v;
        for (const Bench::ChildRun &r : runs)
            v.push_back(double(r.peakRssKb) / 1024);
        return Bench::median(v);
    }
    // The pointer to member selects which figure to collect, so one loop serves wall, CPU and sink
    // time.
    double medianOf(double Bench::ChildRun::*figure) const
    {
        std::vector<double> v;
        for (const Bench::ChildRun &r : runs)
            v.push_back(r.*figure);
        return Bench::median(v);
    }
};

// Runs one upload at a time and fills the caller's ChildRun, returning false when no usable link
// came back. It keeps a reference to the sink, which must outlive it, and copies the endpoint once
// at construction, after main() has started the sink.
class Bencher
{
public:
    Bencher(const QString &self, const NginxSink &sink, const QString &replyPath)
        : self(self), sink(sink), relay(sink.endpoint()), replyPath(replyPath)
    { }

    bool ours(const QString &file, Bench::ChildRun *run)
    {
        // The sink's counter keeps running across uploads, so the share of this one is the
        // difference: 4.0 s before and 4.6 s after give 0.6 s.
        const double sinkBefore = sink.counters().cpuSeconds;
        *run = Bench::runChild(
            self, {QStringLiteral("--client-only"), file, QString::number(relay.port)}, QString());
        // Set after runChild(), whose result replaces the whole struct.
        run->sinkCpuSeconds = sink.counters().cpuSeconds - sinkBefore;
        if (run->exitCode != 0)
            std::fprintf(
                stderr, "our upload of %s failed (exit %d)\n", qPrintable(file), run->exitCode);
        return run->exitCode == 0;
    }

    bool curl(const QString &file, Bench::ChildRun *run)
    {
        // curl ignores the user's curlrc only when -q is its first argument; a setting from there
        // could change what is measured.
        QStringList args {QStringLiteral("-q")};
        args << Bench::curlUploadArgs(
            file, relay.uploadUrl(), relay.origin(), relay.referer(), caFile());
        const double sinkBefore = sink.counters().cpuSeconds;
        *run = Bench::runChild(QStringLiteral("curl"), args, replyPath);
        run->sinkCpuSeconds = sink.counters().cpuSeconds - sinkBefore;
        QFile reply(replyPath);
        const QByteArray body = reply.open(QIODevice::ReadOnly) ? reply.readAll() : QByteArray();
        // An exit code of 0 is not enough, since curl by default also exits with 0 on an HTTP
        // error. The reply must hold a link too, and an unreadable reply file counts as an empty
        // body and fails.
        const bool ok = run->exitCode == 0
            && UploadReply::linkFor(UploadReply::parse(body), kHostCode).has_value();
        if (!ok)
            std::fprintf(stderr, "curl's upload of %s failed (exit %d): %s\n", qPrintable(file),
                run->exitCode, body.left(300).constData());
        return ok;
    }

private:
    QString self;
    const NginxSink &sink;
    RelayEndpoint relay;
    QString replyPath;
};

// The column widths match those of the heading and the ratio row in main(), so change all three
// together.
void printRow(FILE *out, const char *name, const Side &side, qint64 bytes)
{
    std::fprintf(out, "%-22s %9.3f %9.1f %12.1f %8.2f %8.2f %10.3f %10.1f\n", name, side.wall(),
        double(bytes) / (1024.0 * 1024.0) / side.wall(), side.rssMiB(), side.cpu(), side.sinkCpu(),
        side.tiny.wallSeconds, double(side.tiny.peakRssKb) / 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must precede the argument checks below, which would refuse four arguments with the usage
    // text. The child also returns before a QCoreApplication is created.
    if (argc == 4 && std::strcmp(argv[1], "--client-only") == 0)
        return clientOnly(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));

    QCoreApplication app(argc, argv);
    qint64 mib = kDefaultMiB;
    if (argc == 2) {
        bool ok = false;
        mib = QByteArray(argv[1]).toLongLong(&ok);
        // Zero is refused as well, as the size is later a divisor.
        if (!ok || mib <= 0) {
            std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    const qint64 bytes = mib * 1024 * 1024;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_largeupload-XXXXXX"));
    const QString large = dir.filePath(QStringLiteral("large.png"));
    const QString tiny = dir.filePath(QStringLiteral("tiny.png"));
    if (!dir.isValid() || !Bench::writeImage(large, bytes, 1)
        || !Bench::writeImage(tiny, kTinyBytes, 2)) {
        std::fprintf(stderr, "cannot write the test images in %s\n", qPrintable(dir.path()));
        return 1;
    }

    NginxSink sink(RelayProcess::certsDir());
    if (!sink.start())
        return 1;
    Bencher bencher(
        QCoreApplication::applicationFilePath(), sink, dir.filePath(QStringLiteral("reply.json")));

    Side ours;
    Side curl;
    Bench::ChildRun warmUp;
    // The warm-up brings the file into the page cache for both sides.
    bool ok = bencher.curl(large, &warmUp) && bencher.ours(tiny, &ours.tiny)
        && bencher.curl(tiny, &curl.tiny);
    // Alternating lets a slow change in the machine's load fall on both sides alike. After a
    // failure the loop ends and no figures are printed.
    for (int i = 0; ok && i < kRuns; ++i) {
        Bench::ChildRun a;
        Bench::ChildRun b;
        ok = bencher.ours(large, &a) && bencher.curl(large, &b);
        ours.runs.push_back(a);
        curl.runs.push_back(b);
    }
    if (!ok)
        return 1;

    // Both must have sent the same body, whole, else the comparison says nothing: the sink
    // logged every request with one body size, and read at least that much each time.
    sink.waitForRequests(3 + 2 * kRuns);
    const QList<NginxSink::Request> requests = sink.requests();
    // Three preliminary uploads and five rounds of two make 13 requests; one more or one fewer
    // fails the check.
    bool sameForm = requests.size() == 3 + 2 * kRuns;
    // Starts at 3 to pass over the warm-up and the two tiny uploads. Request 0, curl's warm-up
    // with the large file, supplies the reference length, which must exceed the image because the
    // body also carries the form around it.
    for (int i = 3; sameForm && i < requests.size(); ++i)
        sameForm = requests[i].status == 200
            && requests[i].contentLength == requests[0].contentLength
            && requests[0].contentLength > bytes;
    FILE *out = Bench::report();
    std::fprintf(out,
        "bench_largeupload: one %lld MiB image to an nginx sink on loopback, median of %d "
        "runs each, alternating\n",
        mib, kRuns);
    std::fprintf(out, "%-22s %9s %9s %12s %8s %8s %10s %10s\n", "", "wall s", "MiB/s",
        "peak RSS MiB", "CPU s", "sink s", "1KiB wall", "1KiB RSS");
    printRow(out, "curl CLI (anchor)", curl, bytes);
    printRow(out, "ours (UploadClient)", ours, bytes);
    const double wallRatio = ours.wall() / curl.wall();
    std::fprintf(out, "%-22s %8.2fx %9s %11.2fx %7.2fx %7.2fx %9.2fx %9.2fx\n", "ours / curl",
        wallRatio, "", ours.rssMiB() / curl.rssMiB(), ours.cpu() / curl.cpu(),
        ours.sinkCpu() / curl.sinkCpu(), ours.tiny.wallSeconds / curl.tiny.wallSeconds,
        double(ours.tiny.peakRssKb) / double(curl.tiny.peakRssKb));
    // The pairs hold pointers, so the run lists are not copied.
    for (const auto &side : {std::make_pair("ours", &ours), std::make_pair("curl", &curl)}) {
        std::fprintf(out, "each run, %s, wall s / sink CPU s / peak RSS MiB:", side.first);
        for (const Bench::ChildRun &run : side.second->runs)
            std::fprintf(out, " %.2f/%.2f/%.1f", run.wallSeconds, run.sinkCpuSeconds,
                double(run.peakRssKb) / 1024);
        std::fprintf(out, "\n");
    }
    // Well under 100 %: the sink kept up, and the client set the pace.
    std::fprintf(out, "sink busy during the upload: ours %.0f%% of the wall time, curl %.0f%%\n",
        100 * ours.sinkCpu() / ours.wall(), 100 * curl.sinkCpu() / curl.wall());

    // With peaks of 60 MiB and 20 MiB the growth is 40 MiB, within the limit of 51.2 MiB for a 512
    // MiB file.
    const double grownMiB = ours.rssMiB() - double(ours.tiny.peakRssKb) / 1024;
    const bool wallOk = wallRatio <= kWallTarget;
    const bool memoryOk = grownMiB <= kMemoryShareTarget * double(mib);
    std::fprintf(out, "target wall <= %.2fx curl: %s\n", kWallTarget, wallOk ? "met" : "MISSED");
    std::fprintf(out,
        "target memory: our peak with the large file minus our peak with 1 KiB: %.1f MiB "
        "(%.2f%% of the file, limit %.0f%%): %s\n",
        grownMiB, 100 * grownMiB / double(mib), 100 * kMemoryShareTarget,
        memoryOk ? "met" : "MISSED");
    std::fprintf(out, "same whole body sent by both: %s\n", sameForm ? "yes" : "NO");
    return sameForm ? 0 : 1;
}
