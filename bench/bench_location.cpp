// What removing a photo's location costs: a large JPEG with a location and the same JPEG
// without one, uploaded by UploadClient to the nginx sink on loopback, alternating, in one
// run. The location is blanked as the bytes pass, so the two should take the same time. Then
// a PNG ten times that size whose eXIf follows its 8 KiB IDAT chunks against the same PNG
// without it, and a 512 MiB PNG without metadata walked or not: the walk seeks over chunks.
//
//   bench_location [MiB]      (default 20: a 20 MiB JPEG, a 200 MiB PNG)
#include "benchsupport.h"
#include "location/locationscrubber.h"
#include "nginxsink.h"
#include "support/relayprocess.h"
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
#include <QtEndian>

#include <cmath>

#include <chrono>
#include <cstdio>

namespace {

constexpr qint64 kDefaultMiB = 20;
constexpr int kRuns = 31;
constexpr int kPngRuns = 11;
// The PNG is ten times the JPEG: 200 MiB by default.
constexpr qint64 kPngMiBPerJpegMiB = 10;
constexpr qint64 kBigMiB = 512;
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

// A PNG of `mib` MiB in IDAT chunks of 8 KiB, as libpng writes them, with an eXIf holding a
// GPS IFD after them or not: the walk must seek over every chunk to reach it.
bool writePng(const QString &path, qint64 mib, bool withExif)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        QByteArray bytes(4, '\0');
        qToBigEndian(quint32(data.size()), bytes.data());
        bytes += type + data + QByteArray(4, '\0'); // no reader here checks the CRC
        return file.write(bytes) == bytes.size();
    };
    bool ok = file.write("\x89PNG\r\n\x1a\n", 8) == 8
        && chunk("IHDR", QByteArray("\0\0\x10\0\0\0\x10\0\x08\x02\0\0\0", 13));
    QByteArray idat(8192, '\0');
    QRandomGenerator random(21);
    for (qint64 i = 0; ok && i < mib * 128; ++i) {
        idat[int(i % idat.size())] = char(random.generate());
        ok = chunk("IDAT", idat);
    }
    // IFD0 with the GPS pointer; the GPS IFD with a latitude, out of line.
    const QByteArray tiff
        = QByteArray("II*\0\x08\0\0\0\x01\0\x25\x88\x04\0\x01\0\0\0\x1a\0\0\0\0\0\0\0"
                     "\x01\0\x02\0\x05\0\x03\0\0\0\x2c\0\0\0\0\0\0\0",
              44)
        + QByteArray("\x30\0\0\0\x01\0\0\0\x33\0\0\0\x01\0\0\0\x1e\0\0\0\x01\0\0\0", 24);
    if (ok && withExif)
        ok = chunk("eXIf", tiff);
    return ok && chunk("IEND", QByteArray());
}

// Uploads `a` and `b` in alternating pairs over one connection; the ratios of the pairs'
// wall times, a's over b's. Empty on a failed upload.
std::vector<double> pairs(UploadClient &client, const QString &a, bool keepA, bool removedA,
    const QString &b, bool removedB, int runs, std::vector<double> *wallA,
    std::vector<double> *wallB)
{
    auto upload = [&](const QString &file, bool keep, bool removed) {
        client.setKeepLocation(keep);
        const auto start = std::chrono::steady_clock::now();
        const UploadResult outcome = client.send(file, kHostCode);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!UploadReply::linkFor(outcome.reply, kHostCode) || outcome.locationRemoved != removed) {
            std::fprintf(stderr, "upload of %s failed or kept its location\n", qPrintable(file));
            return -1.0;
        }
        return seconds;
    };
    std::vector<double> ratios;
    if (upload(a, keepA, removedA) <= 0 || upload(b, false, removedB) <= 0) // warm-up
        return ratios;
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first, so neither always meets a warmer machine.
        const bool aFirst = i % 2 == 0;
        const double first = aFirst ? upload(a, keepA, removedA) : upload(b, false, removedB);
        const double second = aFirst ? upload(b, false, removedB) : upload(a, keepA, removedA);
        if (first <= 0 || second <= 0)
            return {};
        wallA->push_back(aFirst ? first : second);
        wallB->push_back(aFirst ? second : first);
        ratios.push_back(wallA->back() / wallB->back());
    }
    return ratios;
}

// What one walk over `path` takes by itself, the median of `runs`.
double walkSeconds(const QString &path, int runs, LocationScrubber::Finding expected)
{
    std::vector<double> walks;
    QFile photo(path);
    for (int i = 0; i < runs && photo.open(QIODevice::ReadOnly | QIODevice::Unbuffered); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool right = LocationScrubber::scan(photo).finding == expected;
        walks.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        photo.close();
        if (!right)
            return -1;
    }
    return walks.empty() ? -1 : Bench::median(walks);
}

void printRow(FILE *out, const char *what, const std::vector<double> &wall, double mib)
{
    std::fprintf(out, "%-28s %9.4f %9.1f\n", what, Bench::median(wall), mib / Bench::median(wall));
}

double mibOf(const QString &path)
{
    return double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

} // namespace

bool jpegRun(UploadClient &client, FILE *out, const QString &plain, const QString &located)
{
    std::vector<double> withWall, withoutWall;
    const std::vector<double> ratios
        = pairs(client, located, false, true, plain, false, kRuns, &withWall, &withoutWall);
    if (ratios.empty())
        return false;
    const double size = mibOf(located);
    std::fprintf(out,
        "bench_location: one %.1f MiB JPEG with and without a location to an nginx sink on "
        "loopback, median of %d alternating pairs over one connection\n",
        size, kRuns);
    std::fprintf(out, "%-28s %9s %9s\n", "", "wall s", "MiB/s");
    printRow(out, "without a location", withoutWall, size);
    printRow(out, "with it (removed)", withWall, size);
    // Each pair went out back to back, so its ratio cancels what drifts over the run.
    const double ratio = Bench::median(ratios);
    std::fprintf(out, "%-28s %8.3fx (median of the pairs' ratios; target %.2fx)\n",
        "with / without", ratio, kWallTarget);
    const double walk = walkSeconds(located, 200, LocationScrubber::Finding::Removable);
    std::fprintf(out, "%-28s %8.1f us (%.4f%% of an upload)\n", "finding the location", walk * 1e6,
        100 * walk / Bench::median(withoutWall));
    return walk >= 0 && ratio <= kWallTarget;
}

// A PNG with eXIf after its pixels against the same PNG without it.
bool pngRun(UploadClient &client, FILE *out, const QTemporaryDir &dir, qint64 mib)
{
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    const QString located = dir.filePath(QStringLiteral("located.png"));
    if (!writePng(plain, mib, false) || !writePng(located, mib, true)) {
        std::fprintf(stderr, "cannot write the PNGs in %s\n", qPrintable(dir.path()));
        return false;
    }
    std::vector<double> withWall, withoutWall;
    const std::vector<double> ratios
        = pairs(client, located, false, true, plain, false, kPngRuns, &withWall, &withoutWall);
    const double walk = walkSeconds(located, 20, LocationScrubber::Finding::Removable);
    QFile::remove(plain);
    QFile::remove(located);
    if (ratios.empty() || walk < 0)
        return false;
    std::fprintf(out,
        "\n%.0f MiB PNG in 8 KiB IDAT chunks (%lld of them), eXIf with GPS after them or not, "
        "median of %d alternating pairs\n",
        double(mib), mib * 128, kPngRuns);
    printRow(out, "without eXIf", withoutWall, double(mib));
    printRow(out, "with eXIf at the end", withWall, double(mib));
    const double ratio = Bench::median(ratios);
    std::fprintf(out, "%-28s %8.3fx (target %.2fx)\n", "with / without", ratio, kWallTarget);
    std::fprintf(out, "%-28s %8.2f ms\n", "walking it to the eXIf", walk * 1e3);
    return ratio <= kWallTarget;
}

// The 512 MiB PNG without metadata, walked to its end, against the same upload without the
// walk (--keep-location): what the walk adds to a large upload.
bool bigRun(UploadClient &client, FILE *out, const QTemporaryDir &dir)
{
    const QString big = dir.filePath(QStringLiteral("big.png"));
    if (!writePng(big, kBigMiB, false))
        return false;
    std::vector<double> walkedWall, keptWall;
    const std::vector<double> ratios
        = pairs(client, big, true, false, big, false, kPngRuns, &keptWall, &walkedWall);
    const double walk = walkSeconds(big, 20, LocationScrubber::Finding::None);
    QFile::remove(big);
    if (ratios.empty() || walk < 0)
        return false;
    std::fprintf(out,
        "\n%lld MiB PNG without metadata (%lld IDAT chunks), walked or not (--keep-location)\n",
        kBigMiB, kBigMiB * 128);
    printRow(out, "not walked", keptWall, double(kBigMiB));
    printRow(out, "walked to IEND", walkedWall, double(kBigMiB));
    std::vector<double> inverse;
    for (const double r : ratios)
        inverse.push_back(1.0 / r);
    const double ratio = Bench::median(inverse);
    // No target: the walk must visit every chunk header, and what that costs is the system's
    // price of one read at an offset per chunk; bench_largeupload's 512 MiB file, which has no
    // chunks to walk, is the one that must cost what it did.
    std::fprintf(out, "%-28s %8.3fx\n", "walked / not", ratio);
    std::fprintf(out, "%-28s %8.2f ms (%.2f us a chunk)\n", "the walk by itself", walk * 1e3,
        walk * 1e6 / double(kBigMiB * 128));
    return true;
}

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
    FILE *out = Bench::report();
    const bool jpegOk = jpegRun(client, out, plain, located);
    QFile::remove(plain);
    QFile::remove(located);
    const bool pngOk = pngRun(client, out, dir, mib * kPngMiBPerJpegMiB);
    const bool bigOk = bigRun(client, out, dir);
    return jpegOk && pngOk && bigOk ? 0 : 1;
}
