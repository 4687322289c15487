// The history window over a history of 100,000 entries, on Qt's offscreen platform with real
// widgets: how long until it shows its first rows, and the longest stall of the GUI thread while
// it is scrolled from the first row to the last, pictures decoded on the way.
//
//   bench_historywindow [--quick]      (--quick: 10,000 entries)
//
// Each figure is printed beside its target. A stall is the longest gap between ticks of a 1 ms
// timer.
#include "benchsupport.h"
#include "history/historystore.h"
#include "ui/historymodel.h"
#include "ui/historywindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kEntries = 100000;
constexpr int kQuickEntries = 10000;
constexpr double kShownTargetMs = 300;
constexpr double kStallTargetMs = 16;
constexpr int kOpenRuns = 5;
// Files the entries point to in turn; the rest of their paths name files that are gone.
constexpr int kPictures = 100;
constexpr int kRecorded = 1000;
constexpr int kEveryPicture = 10;
// Pages scrolled at each frame of 16 ms: a flick of the wheel, again and again.
constexpr int kPagesPerFrame = 4;
constexpr int kFrameMs = 16;
constexpr int kScrollLimitMs = 600000;
constexpr int kIdleMs = 3000;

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

// Runs the event loop until `done` holds; never sleeps, whose pauses would count as stalls.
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

bool copyEntries(const QString &dbPath, int entries);

// The history the benchmark opens: the first entries recorded one by one as the recorder
// writes them, then copied over and over in one transaction each, since a transaction per
// entry would take minutes to make 100,000.
bool seed(const QString &dbPath, const QTemporaryDir &dir, int entries)
{
    QStringList pictures;
    for (int i = 0; i < kPictures; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 3 % 360, 200, 200));
        pictures << dir.filePath(QStringLiteral("picture %1.png").arg(i));
        if (!image.save(pictures.last()))
            return false;
    }
    {
        HistoryStore store(dbPath);
        if (!store.open()) {
            std::fprintf(
                stderr, "cannot open %s: %s\n", qPrintable(dbPath), qPrintable(store.errorText()));
            return false;
        }
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
        for (int i = 0; i < kRecorded; ++i) {
            HistoryEntry entry;
            entry.time = start.addSecs(i * 300);
            if (i % kEveryPicture == 0) {
                const QFileInfo info(pictures.at(i / kEveryPicture % kPictures));
                entry.path = info.filePath();
                entry.size = info.size();
                entry.mtime = info.lastModified().toUTC();
            } else {
                entry.path = dir.filePath(QStringLiteral("gone/screenshot %1.png").arg(i));
                entry.size = 100000 + i;
            }
            entry.name = QFileInfo(entry.path).fileName();
            entry.host = QStringLiteral("ali");
            entry.link = QStringLiteral("https://img.example/%1.png").arg(i);
            entry.program = QStringLiteral("quorbel");
            if (!store.record(entry)) {
                std::fprintf(stderr, "cannot record: %s\n", qPrintable(store.errorText()));
                return false;
            }
        }
    }
    return copyEntries(dbPath, entries);
}

bool copyEntries(const QString &dbPath, int entries)
{
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(dbPath);
        ok = db.open();
        QStringList columns;
        QSqlQuery info(QStringLiteral("PRAGMA table_info(uploads)"), db);
        while (info.next()) {
            if (info.value(1).toString() != QLatin1String("id"))
                columns << info.value(1).toString();
        }
        const QString list = columns.join(QLatin1Char(','));
        for (int have = kRecorded; ok && have < entries; have *= 2) {
            QSqlQuery copy(db);
            ok = db.transaction()
                && copy.exec(QStringLiteral("INSERT INTO uploads (%1) SELECT %1 FROM uploads "
                                            "ORDER BY id LIMIT %2")
                                 .arg(list)
                                 .arg(std::min(have, entries - have)))
                && db.commit();
            if (!ok)
                std::fprintf(
                    stderr, "cannot copy entries: %s\n", qPrintable(copy.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    return ok;
}

// From construction to the first rows painted, in milliseconds.
double openOnce(const QString &dbPath, std::unique_ptr<HistoryWindow> *kept)
{
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<HistoryWindow>(dbPath);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        std::fprintf(stderr, "the history window was not shown\n");
    if (!waitUntil([&] { return window->model()->rowCount() > 0; }, 10000))
        std::fprintf(stderr, "no rows arrived\n");
    window->repaint();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (kept)
        *kept = std::move(window);
    return ms;
}

bool benchScroll(HistoryWindow &window, int entries)
{
    auto *view = window.findChild<QTableView *>();
    QScrollBar *bar = view->verticalScrollBar();
    HistoryModel *model = window.model();
    StallProbe stalls;
    QElapsedTimer clock;
    QTimer frames;
    frames.setInterval(kFrameMs);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        bar->setValue(std::min(bar->maximum(), bar->value() + kPagesPerFrame * bar->pageStep()));
    });
    clock.start();
    stalls.start();
    frames.start();
    const bool reached = waitUntil(
        [&] { return model->isComplete() && bar->value() == bar->maximum(); }, kScrollLimitMs);
    frames.stop();
    const double longest = stalls.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::fprintf(Bench::report(),
        "scrolled end to end (%d rows, %d fetched, %.1f s): longest GUI stall %.1f ms, target "
        "<= %.0f ms  %s\n",
        entries, model->rowCount(), seconds, longest, kStallTargetMs,
        verdict(reached && longest <= kStallTargetMs));
    if (!reached)
        std::fprintf(Bench::report(), "  did not reach the last row within the limit\n");
    return reached && model->rowCount() == entries && longest <= kStallTargetMs;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench::divertTrace();
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int entries = quick ? kQuickEntries : kEntries;

    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("history.sqlite"));
    QElapsedTimer seeding;
    seeding.start();
    if (!dir.isValid() || !seed(dbPath, dir, entries))
        return 1;
    std::fprintf(Bench::report(), "history window, %d entries (recorded in %.1f s)\n", entries,
        double(seeding.elapsed()) / 1000);

    std::vector<double> opens;
    std::unique_ptr<HistoryWindow> window;
    for (int run = 0; run < kOpenRuns; ++run)
        opens.push_back(openOnce(dbPath, run + 1 == kOpenRuns ? &window : nullptr));
    const double shown = Bench::median(opens);
    std::fprintf(Bench::report(),
        "shown with its first rows: median %.1f ms of %d (first %.1f ms), target <= %.0f ms  %s\n",
        shown, kOpenRuns, opens.front(), kShownTargetMs, verdict(shown <= kShownTargetMs));
    // What the machine's load alone costs the idle window, for the stall beside it.
    StallProbe idle;
    idle.start();
    waitUntil([] { return false; }, kIdleMs);
    std::fprintf(Bench::report(), "the idle window's own longest stall over %d s: %.1f ms\n",
        kIdleMs / 1000, idle.stop());
    const bool scrolled = benchScroll(*window, entries);
    return shown <= kShownTargetMs && scrolled ? 0 : 1;
}
