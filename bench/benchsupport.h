#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace Bench {

// One child process, measured from spawn to reaping by bench_measure.
struct ChildRun
{
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system
    long peakRssKb = 0; // ru_maxrss of the child alone
    int exitCode = -1; // -1: did not exit normally, or could not be measured
    double sinkCpuSeconds
        = 0; // what the receiving end spent meanwhile, when the caller measures it
};

// Runs `program` with `args`, its standard output going to `stdoutPath` (empty: /dev/null).
ChildRun runChild(const QString &program, const QStringList &args, const QString &stdoutPath);

// A PNG signature followed by `size - 8` bytes no compressor or deduplicator can shrink.
bool writeImage(const QString &path, qint64 size, quint64 seed);

// The curl arguments of one upload as our client sends it, without the global options.
QStringList curlUploadArgs(const QString &file, const QString &url, const QString &origin,
    const QString &referer, const QString &caFile);

double median(std::vector<double> values);

// CPU seconds (all threads) used so far by this process's child named `name`, from /proc;
// -1 when there is none. Set against a wall time, it shows whether that child was the limit.
double childCpuSeconds(const char *name);

// "<size>_<base name>", the fileId the client sends.
QString fileIdFor(const QString &path);

// The parts of one request as the relay recorded them (names, file names, types, sizes, values,
// the file's hash); two clients sending the same form give equal arrays.
QJsonArray formShape(const QJsonObject &request);

// Figures go to the standard output the benchmark started with; the client's trace lines,
// which it writes to standard output, are sent to /dev/null from here on.
void divertTrace();
FILE *report();

} // namespace Bench

#endif // BENCHSUPPORT_H
