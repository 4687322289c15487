// What removing a photo's location costs: a large JPEG with a location and the same JPEG
// without one, uploaded by UploadClient to the nginx sink on loopback, alternating, in one
// run. The location is blanked as the bytes pass, so the two should take the same time.
//
//   bench_location [MiB]      (default 20)
#include "benchsupport.h"
#include "nginxsink.h"
#include "support/relayprocess.h"
#include "location/locationscrubber.h"
#include "upload/relayendpoint.h"
#include "upload/uploadclient.h"
#include "upload/uploadreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>

#include <chrono>
#include <cstdio>

namespace {

constexpr qint64 kDefaultMiB = 20;
constexpr int kRuns = 31;
// With a location may take this much longer than without.
constexpr double kWallTarget = 1.02;
const QString kHostCode = QStringLiteral("ali");
const QStringList kCamera {
    "-Make=Quorbel", "-Model=Bench", "-Orientation=6", "-DateTimeOriginal=2024:05:01 10:00:00"};
const QStringList kGps {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
    "-GPSLongitudeRef=E", "-GPSAltitude=35", "-XMP-exif:GPSLatitude=48.8584",
    "-XMP-exif:GPSLongitude=2.2945"};

bool tag(const QString &path, const QStringList &arguments)
{
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
        QStringList {"-q", "-q", "-overwrite_original", "-n"} + arguments + QStringList {path});
    return exiftool.waitForFinished(120000) && exiftool.exitCode() == 0;
}

// Noise at a high quality, so the JPEG is about `bytes` long however it compresses.
bool writeJpeg(const QString &path, qint64 bytes)
{
    const int side = int(std::sqrt(double(bytes) * 1.22));
    QImage image(side, side * 2 / 3, QImage::Format_RGB32);
    QRandomGenerator random(16);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image.save(path, "JPEG", 95);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 mib = kDefaultMiB;
    if (argc == 2)
        mib = QByteArray(argv[1]).toLongLong();
    if (argc > 2 || mib <= 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_location-XXXXXX"));
    const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
    const QString located = dir.filePath(QStringLiteral("located.jpg"));
    if (!dir.isValid() || !writeJpeg(plain, mib * 1024 * 1024) || !tag(plain, kCamera)
        || !QFile::copy(plain, located) || !tag(located, kGps)) {
        std::fprintf(stderr, "cannot make the photos in %s (exiftool?)\n", qPrintable(dir.path()));
        return 1;
    }

    NginxSink sink(RelayProcess::certsDir());
    if (!sink.start())
        return 1;
    Bench::divertTrace();
    // One client, one connection, as a batch sends: process start and handshakes, which are
    // the same for both files, stay out of the figures.
    RelayEndpoint relay = sink.endpoint();
    UploadClient client(relay);
    auto upload = [&](const QString &file, bool removed) {
        const auto start = std::chrono::steady_clock::now();
        const UploadOutcome outcome = client.send(file, kHostCode);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!UploadReply::linkFor(outcome.reply, kHostCode) || outcome.locationRemoved != removed) {
            std::fprintf(stderr, "upload of %s failed or kept its location\n", qPrintable(file));
            return -1.0;
        }
        return seconds;
    };

    std::vector<double> withWall, withoutWall;
    bool ok = upload(plain, false) > 0 && upload(located, true) > 0; // warm-up
    for (int i = 0; ok && i < kRuns; ++i) {
        // Alternating which goes first, so neither always meets a warmer machine.
        const bool locatedFirst = i % 2 == 0;
        const double first = upload(locatedFirst ? located : plain, locatedFirst);
        const double second = upload(locatedFirst ? plain : located, !locatedFirst);
        ok = first > 0 && second > 0;
        withWall.push_back(locatedFirst ? first : second);
        withoutWall.push_back(locatedFirst ? second : first);
    }
    if (!ok)
        return 1;

    FILE *out = Bench::report();
    const double size = double(QFileInfo(located).size()) / (1024.0 * 1024.0);
    std::fprintf(out,
        "bench_location: one %.1f MiB JPEG with and without a location to an nginx sink on "
        "loopback, median of %d alternating pairs over one connection\n",
        size, kRuns);
    std::fprintf(out, "%-24s %9s %9s\n", "", "wall s", "MiB/s");
    std::fprintf(out, "%-24s %9.4f %9.1f\n", "without a location", Bench::median(withoutWall),
        size / Bench::median(withoutWall));
    std::fprintf(out, "%-24s %9.4f %9.1f\n", "with it (removed)", Bench::median(withWall),
        size / Bench::median(withWall));
    // Each pair went out back to back, so its ratio cancels what drifts over the run.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < withWall.size(); ++i)
        ratios.push_back(withWall[i] / withoutWall[i]);
    const double ratio = Bench::median(ratios);
    std::fprintf(out, "%-24s %8.3fx (median of the pairs' ratios; target %.2fx)\n",
        "with / without", ratio, kWallTarget);
    // What finding the location costs by itself, beside the upload it precedes.
    std::vector<double> scans;
    QFile photo(located);
    for (int i = 0; i < 200 && photo.open(QIODevice::ReadOnly | QIODevice::Unbuffered); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool found
            = LocationScrubber::scan(photo).finding == LocationScrubber::Finding::Removable;
        scans.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        photo.close();
        if (!found)
            return 1;
    }
    std::fprintf(out, "%-24s %8.1f us (%.4f%% of an upload)\n", "finding the location",
        Bench::median(scans) * 1e6, 100 * Bench::median(scans) / Bench::median(withoutWall));
    return ratio <= kWallTarget ? 0 : 1;
}
