// A batch of small images through the upload worker, as the window starts it, beside the curl
// CLI sending the same files over one connection, both to an nginx sink on loopback that
// reads every body and is not the bottleneck.
//
//   bench_batch [COUNT]                  (default 500 files of 100 KiB)
#include "benchsupport.h"
#include "nginxsink.h"
#include "support/relayprocess.h"
#include "upload/jobqueue.h"
#include "upload/upfile_pic.h"
#include "upload/uploadreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 500;
constexpr qint64 kFileBytes = 100 * 1024;
constexpr int kRuns = 5;
// Ours may take this much longer than curl.
constexpr double kWallTarget = 1.20;
// The probe's resolution: a loop that keeps up shows gaps of about this length.
constexpr int kTickMs = 1;
constexpr int kIdleProbeMs = 500;
// A batch that has not ended by then has hung; the benchmark gives up.
constexpr int kBatchLimitMs = 240000;
// Both sides use the same host code: it goes into each queued job and selects the link in curl's
// replies.
const QString kHostCode = QStringLiteral("ali");

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Counts the calling thread alone, so the worker's CPU time stays out. The difference of two
// readings means something only when both were taken on the same thread.
double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Records the longest gap between ticks of a fast timer on this thread, i.e. the longest time
// the event loop could not answer, and how much of it this thread spent running: a gap with
// little CPU is the system not scheduling us, not our code blocking the loop.
class StallProbe
{
public:
    // Both figures belong to one gap: cpuMs is the CPU time spent within the longest gap, not the
    // largest CPU time seen.
    struct Stall
    {
        double ms = 0;
        double cpuMs = 0;
    };

    StallProbe()
    {
        // The timer fires on the thread that built the probe, and only while an event loop runs
        // there.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    // Clears the previous result, so one probe serves the idle check and each run in turn. The
    // clock is set before the timer starts, so a delay ahead of the first tick counts as a gap
    // too.
    void start()
    {
        longest = Stall();
        last = Clock::now();
        lastCpuMs = threadCpuMs();
        timer.start();
    }
    Stall stop()
    {
        // Closes the gap still open since the last tick; without it a block just before stop()
        // would go unrecorded.
        tick();
        timer.stop();
        return longest;
    }

private:
    // Ticks at 0, 1 and 9 ms, with 0.5 ms of CPU used after the second, leave {8, 0.5} in longest.
    // An equal later gap does not replace an earlier one.
    void tick()
    {
        const Clock::time_point now = Clock::now();
        const double cpuMs = threadCpuMs();
        const double gap = msBetween(last, now);
        if (gap > longest.ms)
            longest = {gap, cpuMs - lastCpuMs};
        last = now;
        lastCpuMs = cpuMs;
    }

    QTimer timer;
    Clock::time_point last;
    double lastCpuMs = 0;
    Stall longest;
};

// finished separates a batch that reported its end from one cut off by the time limit; replies and
// succeeded must both equal the file count for the run to be used.
struct BatchRun
{
    double wallSeconds = 0;
    StallProbe::Stall longestStall;
    int succeeded = 0;
    int replies = 0;
    bool finished = false;
};

// Queues the whole batch, starts the worker and spins a local event loop until the worker reports
// the end or the limit passes. The worker's signals are received on this thread, so handling them
// is part of what the probe measures.
BatchRun runOurs(const QStringList &files, const RelayEndpoint &relay, StallProbe &probe)
{
    BatchRun run;
    JobQueue &queue = qurl();
    upfile_pic worker(queue, relay);
    QObject window; // receives on this thread, as the window does
    QEventLoop loop;
    QObject::connect(&worker, &upfile_pic::uploaded, &window, [&](const UploadResult &result) {
        ++run.replies;
        if (result.succeeded())
            ++run.succeeded;
    });
    // Only a true value ends the loop; a false one is ignored and the wait goes on.
    QObject::connect(&worker, &upfile_pic::bools, &window, [&](bool done) {
        if (done) {
            run.finished = true;
            loop.quit();
        }
    });
    // The loop is the timer's receiver, so when the batch ends first the pending shot is dropped
    // along with it.
    QTimer::singleShot(kBatchLimitMs, &loop, &QEventLoop::quit);

    probe.start();
    const Clock::time_point start = Clock::now();
    // Nothing takes jobs out until the worker starts, so the whole batch has to fit in the queue;
    // main limits COUNT to kQueueCapacity for that. The clock already runs, so queueing is part of
    // the wall time.
    for (int i = 0; i < files.size(); ++i)
        queue.put({files[i], kHostCode, i});
    worker.start();
    loop.exec();
    run.wallSeconds = msBetween(start, Clock::now()) / 1000;
    run.longestStall = probe.stop();
    if (!run.finished) {
        std::fprintf(stderr, "our batch did not end within %d ms\n", kBatchLimitMs);
        worker.stop();
    }
    // Waited for after both measurements are taken, so the worker's winding down counts neither as
    // wall time nor as a stall.
    worker.wait();
    return run;
}

// connects sums the connections curl reports opening for each transfer: 1 for the batch means that
// the first transfer connected and the others reused its connection.
struct CurlBatch
{
    Bench::ChildRun child;
    int succeeded = 0;
    int replies = 0;
    int connects = 0;
};

// Sends the files with one curl process and reads the result back from outPath. An output file
// that cannot be opened leaves replies at 0, which curlBatchOk turns down.
CurlBatch runCurl(const QStringList &files, const NginxSink &sink, const QString &outPath)
{
    const RelayEndpoint relay = sink.endpoint();
    const QString ca = sink.caFile();
    // curl honours -q only as the first argument; it keeps the user's curlrc from changing the
    // run.
    QStringList args {QStringLiteral("-q")};
    // --next resets curl's per-transfer options, so each file repeats its full set, the -w format
    // included.
    for (int i = 0; i < files.size(); ++i) {
        if (i > 0)
            args << QStringLiteral("--next");
        args << Bench::curlUploadArgs(
            files[i], relay.uploadUrl(), relay.origin(), relay.referer(), ca);
        // curl itself expands the \n. The leading one puts the figures on a line of their own even
        // when the body ends without a newline.
        args << QStringLiteral("-w") << QStringLiteral("\\n%{num_connects} %{http_code}\\n");
    }
    CurlBatch batch;
    batch.child = Bench::runChild(QStringLiteral("curl"), args, outPath);

    // The output is each reply's one-line JSON body followed by curl's own line.
    static const QRegularExpression written(QStringLiteral("^(\\d+) (\\d{3})$"));
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly))
        return batch;
    QByteArray body;
    // A body line followed by "1 200" makes one reply with one connect; "0 200" after the next
    // body adds a reply but no connect. Lines that do not match gather in body until the figures
    // line that closes the reply.
    for (const QByteArray &line : out.readAll().split('\n')) {
        const auto m = written.match(QString::fromLatin1(line));
        if (!m.hasMatch()) {
            body += line;
            continue;
        }
        ++batch.replies;
        batch.connects += m.captured(1).toInt();
        // The status code only helps to recognise the figures line; success rests on the body
        // yielding a link for the host.
        if (UploadReply::linkFor(UploadReply::parse(body), kHostCode))
            ++batch.succeeded;
        body.clear();
    }
    return batch;
}

// How many TCP connections carried the last `count` requests the sink logged, once it has
// logged `total`.
int connectionsOfLast(const NginxSink &sink, int count, int total)
{
    // The last entries belong to the latest batch only once its requests are all in the log, hence
    // the wait before reading it.
    sink.waitForRequests(total);
    const QList<NginxSink::Request> requests = sink.requests();
    QSet<qint64> connections;
    // With 1500 requests logged and a count of 500 this starts at index 1000; a log shorter than
    // count is read from 0.
    for (int i = std::max(0, int(requests.size()) - count); i < requests.size(); ++i)
        connections.insert(requests[i].connection);
    return connections.size();
}

// An exit status of 0 is not enough: each file must also have a reply, and each reply a link. The
// warm-up is held to the same rule as the measured batches.
bool curlBatchOk(const CurlBatch &batch, int count)
{
    const bool ok = batch.child.exitCode == 0 && batch.replies == count && batch.succeeded == count;
    if (!ok)
        std::fprintf(stderr, "curl batch: exit %d, %d replies, %d succeeded of %d\n",
            batch.child.exitCode, batch.replies, batch.succeeded, count);
    return ok;
}

} // namespace

// Writes the images, starts the sink, measures an idle loop, warms up with one curl batch, then
// alternates kRuns batches of ours and curl's and prints the medians. Returns 2 for wrong
// arguments and 1 for a failed step or a batch that used more than one connection.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int count = kDefaultCount;
    if (argc == 2) {
        bool ok = false;
        count = QByteArray(argv[1]).toInt(&ok);
        if (!ok || count <= 0 || count > kQueueCapacity) {
            std::fprintf(stderr, "usage: %s [COUNT <= %d]\n", argv[0], kQueueCapacity);
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [COUNT]\n", argv[0]);
        return 2;
    }
    Bench::divertTrace();

    // The directory and its images are removed when this object goes out of scope, on the early
    // returns too.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_batch-XXXXXX"));
    QStringList files;
    for (int i = 0; dir.isValid() && i < count; ++i) {
        // Padding to three digits gives img_007.png; from 1000 on the number is simply longer, so
        // names stay distinct. The seed differs for each file as well.
        files << dir.filePath(QStringLiteral("img_%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (!Bench::writeImage(files.last(), kFileBytes, quint64(1000 + i)))
            return 1;
    }
    if (!dir.isValid())
        return 1;
    const QString curlOut = dir.filePath(QStringLiteral("curl.out"));

    NginxSink sink(RelayProcess::certsDir());
    if (!sink.start())
        return 1;
    const RelayEndpoint relay = sink.endpoint();
    StallProbe probe;

    // Nothing running: what the timer alone shows on this machine.
    probe.start();
    {
        // The probe's timer ticks only inside an event loop, so an otherwise empty one runs for
        // the idle measurement.
        QEventLoop idle;
        QTimer::singleShot(kIdleProbeMs, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const StallProbe::Stall idle = probe.stop();

    // The warm-up brings every file into the page cache for both sides.
    if (!curlBatchOk(runCurl(files, sink, curlOut), count))
        return 1;

    std::vector<double> oursWall, curlWall, oursSinkCpu, curlSinkCpu, stalls;
    StallProbe::Stall worst;
    std::vector<int> oursConnections, curlConnections, curlConnects;
    for (int i = 0; i < kRuns; ++i) {
        // The sink's CPU counter runs on from batch to batch, so a batch's share is the difference
        // of readings taken on either side of it.
        double sinkBefore = sink.counters().cpuSeconds;
        const BatchRun ours = runOurs(files, relay, probe);
        oursSinkCpu.push_back(sink.counters().cpuSeconds - sinkBefore);
        // One incomplete batch ends the benchmark, so the medians never mix full batches with
        // partial ones.
        if (!ours.finished || ours.replies != count || ours.succeeded != count) {
            std::fprintf(stderr, "our batch: %d replies, %d succeeded of %d\n", ours.replies,
                ours.succeeded, count);
            return 1;
        }
        oursWall.push_back(ours.wallSeconds);
        stalls.push_back(ours.longestStall.ms);
        if (ours.longestStall.ms > worst.ms)
            worst = ours.longestStall;
        // The total counts the warm-up, the i earlier pairs and this batch. For 500 files the
        // first run waits for 1000 requests, and curl's batch after it for 1500.
        oursConnections.push_back(connectionsOfLast(sink, count, (2 * i + 2) * count));

        sinkBefore = sink.counters().cpuSeconds;
        const CurlBatch curl = runCurl(files, sink, curlOut);
        curlSinkCpu.push_back(sink.counters().cpuSeconds - sinkBefore);
        if (!curlBatchOk(curl, count))
            return 1;
        curlWall.push_back(curl.child.wallSeconds);
        curlConnects.push_back(curl.connects);
        curlConnections.push_back(connectionsOfLast(sink, count, (2 * i + 3) * count));
    }

    const double ours = Bench::median(oursWall);
    const double curl = Bench::median(curlWall);
    const double ratio = ours / curl;
    // The largest value rather than the median, so a single run that opened a second connection
    // still shows. The vectors hold kRuns entries by now, so max_element has something to point
    // at.
    const auto most
        = [](const std::vector<int> &v) { return *std::max_element(v.begin(), v.end()); };
    FILE *out = Bench::report();
    std::fprintf(out,
        "bench_batch: %d images of %lld KiB to an nginx sink on loopback, median of %d runs each, "
        "alternating\n",
        count, kFileBytes / 1024, kRuns);
    std::fprintf(out, "%-28s %9s %9s %9s %12s\n", "", "wall s", "files/s", "sink s", "connections");
    std::fprintf(out, "%-28s %9.3f %9.1f %9.2f %12d\n", "curl CLI --next (anchor)", curl,
        count / curl, Bench::median(curlSinkCpu), most(curlConnections));
    std::fprintf(out, "%-28s %9.3f %9.1f %9.2f %12d\n", "ours (upfile_pic, qurl())", ours,
        count / ours, Bench::median(oursSinkCpu), most(oursConnections));
    std::fprintf(out, "%-28s %8.2fx\n", "ours / curl", ratio);
    for (const auto &side :
        {std::make_pair("ours", &oursWall), std::make_pair("curl", &curlWall)}) {
        std::fprintf(out, "each run, %s, wall s:", side.first);
        for (double wall : *side.second)
            std::fprintf(out, " %.3f", wall);
        std::fprintf(out, "\n");
    }
    std::fprintf(out,
        "GUI thread longest stall during our batch (%d ms timer): median %.1f ms; worst %.1f ms, "
        "of which the GUI thread ran %.2f ms (idle loop: %.1f ms, ran %.2f ms)\n",
        kTickMs, Bench::median(stalls), worst.ms, worst.cpuMs, idle.ms, idle.cpuMs);
    std::fprintf(
        out, "curl's num_connects summed over its %d requests: %d\n", count, most(curlConnects));

    // curl's own count and the sink's log must both say one connection; for our side the log is
    // the only witness.
    const bool reused
        = most(curlConnects) == 1 && most(curlConnections) == 1 && most(oursConnections) == 1;
    std::fprintf(out, "target wall <= %.2fx curl: %s\n", kWallTarget,
        ratio <= kWallTarget ? "met" : "MISSED");
    std::fprintf(out, "one connection per batch on both sides: %s\n", reused ? "yes" : "NO");
    // The status reflects connection reuse alone; a missed wall target is printed but does not
    // fail the program.
    return reused ? 0 : 1;
}
