// Decodes images as the window's preview does, all of them at once on threads of their own, in
// a process of its own so that its peak memory is theirs alone. Prints how much the peak grew,
// then what each decoding gave:
//
//   grown-kib 1234
//   256x171
//   0x0          (no picture)
#include "ui/imagepreview.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The peak of this program's own memory. Not getrusage(): its maximum carries over the
// parent's peak through fork and exec.
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    // The image plug-ins loaded, and a first small decoding done, before the peak is read.
    for (const QString &file : files)
        QImageReader(file).size();
    QImage warm(64, 64, QImage::Format_RGB32);
    warm.fill(Qt::gray);
    warm.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const long before = peakKiB();
    if (before < 0)
        return 1;
    std::vector<QSize> sizes(std::size_t(files.size()));
    std::atomic_int ready {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            // All start together, so that decodings that may overlap do.
            ++ready;
            while (ready.load() < files.size())
                std::this_thread::yield();
            sizes[std::size_t(i)] = ImagePreview::decode(files[i]).size();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::printf("grown-kib %ld\n", peakKiB() - before);
    for (const QSize &size : sizes)
        std::printf("%dx%d\n", qMax(0, size.width()), qMax(0, size.height()));
    return 0;
}
