// The window under load, on Qt's offscreen platform with real widgets: a drop of many files,
// a second launch handing over as many, a large upload with its progress bar, the pointer going
// down rows of large photos, and pasting 4K screenshots. The drop and the hand-off of 10,000
// files report the longest stall of the window while its rows are added.
//
//   bench_window [drop|handoff|progress|preview|paste ...] [--quick]     (default: all)
//
// Each part prints its figures beside its target. The GUI thread's stalls are the longest gap
// between ticks of a 1 ms timer.
#include "benchsupport.h"
#include "singleinstance.h"
#include "support/relayprocess.h"
#include "support/windowdriver.h"
#include "ui/imagelist.h"
#include "ui/imagetable.h"
#include "ui/mabrexpic.h"
#include "upload/upfile_pic.h"
#include "windowhandoff.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace WindowDriver;

namespace {

constexpr int kDropCount = 1000;
constexpr double kDropTargetMs = 1000;
constexpr int kLargeDropCount = 10000;
constexpr double kDropStallTargetMs = 50;
constexpr int kDropLimitMs = 120000;
constexpr int kDialogPicks = 20;
constexpr qint64 kLargeMiB = 512;
constexpr qint64 kQuickLargeMiB = 64;
constexpr int kUploadPairs = 3;
constexpr double kWallRatioTarget = 1.05;
constexpr double kStallTargetMs = 16;
constexpr int kPreviewRows = 200;
constexpr int kPhotos = 4;
const QSize kPhotoSize(5472, 3648); // 20 megapixels
const QSize kQuickPhotoSize(2736, 1824);
// The pointer rests on each row this long: a hand going down a list, quickly.
constexpr int kRowStepMs = 25;
constexpr int kSettleMs = 300;
constexpr int kBatchLimitMs = 600000;
const QSize kScreenshotSize(3840, 2160);
constexpr int kPastes = 5;
constexpr double kPasteTargetMs = 1000;

// The longest time the GUI thread's event loop could not answer.
class StallProbe
{
public:
    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longestMs = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    double stop()
    {
        tick();
        timer.stop();
        return longestMs;
    }

private:
    void tick()
    {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        longestMs = std::max(longestMs, now - last);
        last = now;
    }

    QTimer timer;
    QElapsedTimer clock;
    double last = 0;
    double longestMs = 0;
};

// Runs the event loop until `done` holds; never sleeps, unlike QTest::qWaitFor, whose pauses
// would count as stalls.
template<typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

const char *verdict(bool ok)
{
    return ok ? "ok" : "OVER TARGET";
}

std::unique_ptr<MabrexPic> newWindow()
{
    auto window = std::make_unique<MabrexPic>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        std::fprintf(stderr, "the window was not shown\n");
    return window;
}

// The files of the drop part, written once for both parts.
QStringList largeDropFiles(const QTemporaryDir &dir)
{
    QStringList paths;
    for (int i = 0; i < kLargeDropCount; ++i) {
        const QString path
            = dir.filePath(QStringLiteral("drop %1.png").arg(i, 5, 10, QLatin1Char('0')));
        if (!QFile::exists(path) && !Bench::writeImage(path, 4096, quint64(i) + 1))
            return {};
        paths << path;
    }
    return paths;
}

// A second launch, the built program, handing 10,000 files to this process's window, which
// serves as the running one does: the stalls of the window from the launch's start until the
// files are rows, the receipt (until the first rows show) and the slices after it apart.
bool benchHandoff(const QTemporaryDir &dir)
{
    const QStringList paths = largeDropFiles(dir);
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    if (paths.isEmpty() || !QDir().mkpath(runtime)
        || !QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    SingleInstance instance;
    if (instance.start({}) != SingleInstance::Role::Serving) {
        std::fprintf(stderr, "the window does not serve later launches\n");
        return false;
    }
    auto window = newWindow();
    WindowHandoff::receive(instance, *window);
    QTableWidget *tableWidget = table(*window);

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QString());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    StallProbe receipt;
    receipt.start();
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(QUORBEL_PROGRAM), paths);
    const bool arrived = waitUntil([&] { return tableWidget->rowCount() > 0; }, kDropLimitMs);
    const double receiptMs = receipt.stop();
    const double firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
    StallProbe slices;
    slices.start();
    waitUntil([&] { return tableWidget->rowCount() == kLargeDropCount; }, kDropLimitMs);
    QCoreApplication::processEvents();
    const double slicesMs = slices.stop();
    const double allMs = double(clock.nsecsElapsed()) / 1e6;
    const bool ended
        = (second.state() == QProcess::NotRunning || second.waitForFinished(kDropLimitMs))
        && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    if (!ended)
        std::fprintf(stderr, "the launch: state %d, status %d, exit code %d, error %d\n",
            int(second.state()), int(second.exitStatus()), second.exitCode(), int(second.error()));
    const int rows = tableWidget->rowCount();

    const double stall = std::max(receiptMs, slicesMs);
    const bool ok = arrived && ended && rows == kLargeDropCount && stall <= kDropStallTargetMs;
    FILE *out = Bench::report();
    std::fprintf(out,
        "a second launch handing over %d files: first rows after %.0f ms, all %d rows after "
        "%.0f ms; the launch %s\n",
        kLargeDropCount, firstRowsMs, rows, allMs,
        ended ? "ended with status 0" : "DID NOT END WELL");
    std::fprintf(out,
        "  longest stall of the GUI thread: %.1f ms receiving, %.1f ms adding the rows after "
        "(target <= %.0f ms): %s\n",
        receiptMs, slicesMs, kDropStallTargetMs, verdict(ok));
    return ok;
}

bool benchDrop(const QTemporaryDir &dir)
{
    const QStringList paths = largeDropFiles(dir);
    if (paths.isEmpty())
        return false;

    double dropMs = 0;
    int rows = 0;
    {
        auto window = newWindow();
        QTableWidget *tableWidget = table(*window);
        QElapsedTimer clock;
        clock.start();
        const bool taken = dropFiles(tableWidget->viewport(), fileUrls(paths.mid(0, kDropCount)));
        waitUntil([&] { return tableWidget->rowCount() == kDropCount; }, kDropLimitMs);
        QCoreApplication::processEvents(); // the table laid out and painted with its rows
        dropMs = double(clock.nsecsElapsed()) / 1e6;
        rows = tableWidget->rowCount();
        if (!taken)
            std::fprintf(stderr, "the drop was not taken\n");
    }

    double largeMs = 0;
    double largeStallMs = 0;
    int largeRows = 0;
    int rowsOnReturn = 0;
    {
        auto window = newWindow();
        QTableWidget *tableWidget = table(*window);
        StallProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        const bool taken = dropFiles(tableWidget->viewport(), fileUrls(paths));
        rowsOnReturn = tableWidget->rowCount();
        waitUntil([&] { return tableWidget->rowCount() == kLargeDropCount; }, kDropLimitMs);
        QCoreApplication::processEvents();
        largeMs = double(clock.nsecsElapsed()) / 1e6;
        largeStallMs = probe.stop();
        largeRows = tableWidget->rowCount();
        if (!taken)
            std::fprintf(stderr, "the large drop was not taken\n");
    }

    double dialogMs = 0;
    {
        auto window = newWindow();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kDialogPicks; ++i)
            addImage(*window, paths[i]);
        dialogMs = double(clock.nsecsElapsed()) / 1e6 / kDialogPicks;
    }

    const bool dropOk = rows == kDropCount && dropMs <= kDropTargetMs;
    const bool largeOk = largeRows == kLargeDropCount && largeStallMs <= kDropStallTargetMs;
    FILE *out = Bench::report();
    std::fprintf(out, "drop of %d files: %d rows in %.0f ms (target <= %.0f ms): %s\n", kDropCount,
        rows, dropMs, kDropTargetMs, verdict(dropOk));
    std::fprintf(out,
        "drop of %d files: %d rows in %.0f ms, %d of them when the drop returned; longest stall "
        "of the GUI thread %.1f ms (target <= %.0f ms): %s\n",
        kLargeDropCount, largeRows, largeMs, rowsOnReturn, largeStallMs, kDropStallTargetMs,
        verdict(largeOk));
    std::fprintf(out,
        "  the dialog path, the picking itself done by a driver: %.1f ms per file "
        "(%.2f ms per file by the drop)\n",
        dialogMs, dropMs / kDropCount);
    return dropOk && largeOk;
}

struct UploadRun
{
    double wallSeconds = 0;
    double longestStallMs = 0;
    bool uploaded = false;
};

UploadRun uploadOnce(const RelayProcess &relay, const QString &path, bool withProgress)
{
    UploadRun run;
    auto window = newWindow();
    window->setRelay(relay.endpoint());
    dropFiles(window.get(), fileUrls({path}));
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    button(*window, QStringLiteral("上传图片"))->click();
    if (!withProgress) {
        // The same upload, with no bar: the window never hears of the progress.
        for (upfile_pic *worker : window->findChildren<upfile_pic *>())
            QObject::disconnect(worker, &upfile_pic::progress, window->imageList(), nullptr);
    }
    QPushButton *upload = button(*window, QStringLiteral("上传图片"));
    const bool ended = waitUntil(
        [&] { return upload->isEnabled() && window->findChildren<upfile_pic *>().isEmpty(); },
        kBatchLimitMs);
    run.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    run.longestStallMs = probe.stop();
    run.uploaded = ended && cell(*window, 0, 6) == ImageTable::Uploaded;
    return run;
}

bool benchProgress(const QTemporaryDir &dir, bool quick)
{
    const qint64 mib = quick ? kQuickLargeMiB : kLargeMiB;
    const QString path = dir.filePath(QStringLiteral("large.png"));
    if (!Bench::writeImage(path, mib << 20, 7))
        return false;
    RelayProcess relay;
    if (!relay.start())
        return false;

    std::vector<double> with, without, stalls;
    bool allUploaded = true;
    for (int i = 0; i < kUploadPairs; ++i) {
        // Alternating, so a drift of the machine's speed hits both alike.
        const UploadRun a = uploadOnce(relay, path, true);
        const UploadRun b = uploadOnce(relay, path, false);
        allUploaded = allUploaded && a.uploaded && b.uploaded;
        with.push_back(a.wallSeconds);
        without.push_back(b.wallSeconds);
        stalls.push_back(a.longestStallMs);
    }
    const double ratio = Bench::median(with) / Bench::median(without);
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    const bool ok = allUploaded && ratio <= kWallRatioTarget && stall <= kStallTargetMs;

    FILE *out = Bench::report();
    std::fprintf(out, "upload of %lld MiB through the window, median of %d alternating runs:\n",
        static_cast<long long>(mib), kUploadPairs);
    std::fprintf(out,
        "  with the progress bar %.2f s, without %.2f s: ratio %.3f (target <= %.2f)\n",
        Bench::median(with), Bench::median(without), ratio, kWallRatioTarget);
    std::fprintf(out,
        "  longest stall of the GUI thread with the bar: %.1f ms (target <= %.0f ms)\n", stall,
        kStallTargetMs);
    std::fprintf(out, "  %s\n", allUploaded ? verdict(ok) : "AN UPLOAD FAILED");
    return ok;
}

QImage photo(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 70 + 150) % 360, 180, 90));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(quint32(seed) + 1);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.generate()), 1 + random.bounded(40)));
        painter.drawEllipse(QPoint(random.bounded(size.width()), random.bounded(size.height())),
            random.bounded(size.width() / 6), random.bounded(size.height() / 6));
    }
    return image;
}

bool benchPreview(const QTemporaryDir &dir, bool quick)
{
    QStringList photos;
    for (int i = 0; i < kPhotos; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo %1.jpg").arg(i));
        if (!photo(quick ? kQuickPhotoSize : kPhotoSize, i).save(path, "JPEG", 90))
            return false;
        photos << path;
    }
    QStringList paths;
    for (int i = 0; i < kPreviewRows; ++i)
        paths << photos[i % kPhotos];

    auto window = newWindow();
    dropFiles(window.get(), fileUrls(paths));
    QTableWidget *tableWidget = table(*window);
    QWidget *viewport = tableWidget->viewport();

    int row = 0;
    int pictures = 0;
    StallProbe probe;
    QTimer step;
    QEventLoop loop;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (QToolTip::isVisible() && QToolTip::text().startsWith(QLatin1String("<img")))
            ++pictures;
        if (row == tableWidget->rowCount()) {
            loop.quit();
            return;
        }
        const QModelIndex cell = tableWidget->model()->index(row++, ImageTable::NameColumn);
        tableWidget->scrollTo(cell);
        const QPoint at = tableWidget->visualRect(cell).center();
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
    });
    // The rows laid out and drawn first: the pointer's way down is what is measured.
    waitUntil([] { return false; }, kSettleMs);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    step.start(kRowStepMs);
    loop.exec();
    step.stop();
    // Resting on the last row until its picture shows.
    const bool lastShown = waitUntil(
        [] { return QToolTip::isVisible() && QToolTip::text().startsWith(QLatin1String("<img")); },
        30000);
    const double stall = probe.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QToolTip::hideText();

    const bool ok = stall <= kStallTargetMs && lastShown;
    FILE *out = Bench::report();
    std::fprintf(out,
        "pointer down %d rows of %d photos of %dx%d, %d ms a row: %.1f s; the picture came "
        "while the pointer rested on %d of the rows\n",
        kPreviewRows, kPhotos, (quick ? kQuickPhotoSize : kPhotoSize).width(),
        (quick ? kQuickPhotoSize : kPhotoSize).height(), kRowStepMs, seconds, pictures);
    std::fprintf(out, "  longest stall of the GUI thread: %.1f ms (target <= %.0f ms): %s\n", stall,
        kStallTargetMs, lastShown ? verdict(ok) : "THE LAST ROW SHOWED NO PICTURE");
    return ok;
}

// What a desktop looks like: flat panels, windows with title bars, lines of text, a photo.
QImage screenshot(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(38, 50, 56));
    painter.fillRect(QRect(0, 0, size.width(), 48), QColor(20, 20, 20));
    QRandomGenerator random(quint32(seed) + 11);
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(22);
    painter.setFont(font);
    for (int w = 0; w < 6; ++w) {
        const QRect frame(random.bounded(size.width() / 2), 60 + random.bounded(size.height() / 2),
            900 + random.bounded(900), 500 + random.bounded(700));
        painter.fillRect(frame, QColor(250, 250, 250));
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 40)),
            QColor::fromHsv((seed * 40 + w * 60) % 360, 120, 200));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line * 30 + 70 < frame.height(); ++line) {
            painter.drawText(frame.left() + 20, frame.top() + 70 + line * 30,
                QStringLiteral("%1 The quick brown fox jumps over the lazy dog %2")
                    .arg(line)
                    .arg(random.generate()));
        }
    }
    painter.drawImage(
        QRect(size.width() - 1300, size.height() - 900, 1200, 800), photo(QSize(1200, 800), seed));
    return image;
}

struct PasteRun
{
    double rowMs = 0;
    double longestStallMs = 0;
    bool shown = false;
};

// Ctrl+V with `mime` on the clipboard, until the row is on screen.
PasteRun pasteOnce(MabrexPic &window, QMimeData *mime)
{
    QApplication::clipboard()->setMimeData(mime);
    const int before = table(window)->rowCount();
    // Settled first: what was laid out or freed before the paste is not measured.
    waitUntil([] { return false; }, 100);
    PasteRun run;
    StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    QTest::keySequence(&window, QKeySequence::Paste);
    run.shown = waitUntil([&] { return table(window)->rowCount() == before + 1; }, 30000);
    QCoreApplication::processEvents(); // the row laid out and painted
    run.rowMs = double(clock.nsecsElapsed()) / 1e6;
    waitUntil([] { return false; }, 50);
    run.longestStallMs = probe.stop();
    return run;
}

bool benchPaste()
{
    auto window = newWindow();
    std::vector<double> decodedMs, encodedMs;
    double stall = 0;
    bool shown = true;
    qint64 pngBytes = 0;
    for (int i = 0; i < kPastes; ++i) {
        const QImage image = screenshot(kScreenshotSize, i);
        // As the platform hands over an image copied in this process or decoded by Qt.
        auto *decoded = new QMimeData;
        decoded->setImageData(image);
        const PasteRun a = pasteOnce(*window, decoded);
        // As a screenshot tool offers it over X11: the PNG bytes, decoded by the writer.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngBytes = bytes.size();
        auto *encoded = new QMimeData;
        encoded->setData(QStringLiteral("image/png"), bytes);
        const PasteRun b = pasteOnce(*window, encoded);
        decodedMs.push_back(a.rowMs);
        encodedMs.push_back(b.rowMs);
        stall = std::max({stall, a.longestStallMs, b.longestStallMs});
        shown = shown && a.shown && b.shown;
    }
    // The same window left alone as long as a paste takes: what the machine's load alone makes.
    double idleStall = 0;
    for (int i = 0; i < 2 * kPastes; ++i) {
        StallProbe idle;
        idle.start();
        waitUntil([] { return false; }, int(Bench::median(encodedMs)));
        idleStall = std::max(idleStall, idle.stop());
    }
    const double worst = std::max(*std::max_element(decodedMs.begin(), decodedMs.end()),
        *std::max_element(encodedMs.begin(), encodedMs.end()));
    const bool ok = shown && worst <= kPasteTargetMs && stall <= kStallTargetMs;

    FILE *out = Bench::report();
    std::fprintf(out, "pasting a %dx%d screenshot, %d times each way, until its row shows:\n",
        kScreenshotSize.width(), kScreenshotSize.height(), kPastes);
    std::fprintf(out, "  a decoded image: median %.0f ms, at most %.0f ms\n",
        Bench::median(decodedMs), *std::max_element(decodedMs.begin(), decodedMs.end()));
    std::fprintf(out, "  its PNG bytes (%.1f MiB): median %.0f ms, at most %.0f ms\n",
        double(pngBytes) / (1 << 20), Bench::median(encodedMs),
        *std::max_element(encodedMs.begin(), encodedMs.end()));
    std::fprintf(out,
        "  (target <= %.0f ms); longest stall of the GUI thread: %.1f ms (target <= %.0f ms): "
        "%s\n",
        kPasteTargetMs, stall, kStallTargetMs, shown ? verdict(ok) : "A PASTE SHOWED NO ROW");
    std::fprintf(out, "  longest stall of the idle window over as long: %.1f ms\n", idleStall);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    const bool quick = parts.removeAll(QStringLiteral("--quick")) > 0;
    if (parts.isEmpty())
        parts = QStringList {"drop", "handoff", "progress", "preview", "paste"};
    for (const QString &part : parts) {
        if (!QStringList({"drop", "handoff", "progress", "preview", "paste"}).contains(part)) {
            std::fprintf(stderr,
                "usage: bench_window [drop|handoff|progress|preview|paste ...] [--quick]\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The file dialog opens in the current directory: a small one.
    QDir::setCurrent(dir.path());
    Bench::divertTrace();
    bool ok = true;
    for (const QString &part : parts) {
        bool done = false;
        if (part == QLatin1String("drop"))
            done = benchDrop(dir);
        else if (part == QLatin1String("handoff"))
            done = benchHandoff(dir);
        else if (part == QLatin1String("progress"))
            done = benchProgress(dir, quick);
        else if (part == QLatin1String("paste"))
            done = benchPaste();
        else
            done = benchPreview(dir, quick);
        ok = ok && done;
        std::fflush(Bench::report());
    }
    return ok ? 0 : 1;
}
