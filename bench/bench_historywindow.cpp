// The history window over a history of 100,000 entries, on Qt's offscreen platform with real
// widgets: how long until it shows its first rows, the longest stall of the GUI thread while
// it is scrolled from the first row to the last, pictures decoded on the way, and while every
// row takes in what another program changed.
//
//   bench_historywindow [--quick]      (--quick: 10,000 entries)
//
// Each figure is printed beside its target. A stall is the longest gap between ticks of a 1 ms
// timer.
#include "benchsupport.h"
#include "history/historystore.h"
#include "stallprobe.h"
#include "ui/historymodel.h"
#include "ui/historywindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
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

// A loaded machine moves the stall figures; the load is printed beside them.
QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("unknown");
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
        // Every copy with a name and a link of its own, as a real history has: a window that
        // kept what it laid out would otherwise meet the same few texts again and again.
        QStringList copied = columns;
        copied.replaceInStrings(QRegularExpression(QStringLiteral("^name$")),
            QStringLiteral("'copy ' || (id + %1) || ' ' || name"));
        copied.replaceInStrings(QRegularExpression(QStringLiteral("^link$")),
            QStringLiteral("replace(link, '.example/', '.example/' || (id + %1) || '/')"));
        for (int have = kRecorded; ok && have < entries; have *= 2) {
            QSqlQuery copy(db);
            ok = db.transaction()
                && copy.exec(QStringLiteral("INSERT INTO uploads (%1) SELECT %2 FROM uploads "
                                            "ORDER BY id LIMIT %3")
                                 .arg(list, copied.join(QLatin1Char(',')).arg(have))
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
    std::fprintf(Bench::report(),
        "  the GUI thread ran %.1f ms of that stall, at most %.1f ms in any one; load average %s\n",
        stalls.longestRanMs(), stalls.mostRanMs(), loadAverage().constData());
    if (!reached)
        std::fprintf(Bench::report(), "  did not reach the last row within the limit\n");
    return reached && model->rowCount() == entries && longest <= kStallTargetMs;
}

// Every state changed by another program while all the entries are loaded, then the window
// activated: the longest GUI stall until every row shows its new state.
bool benchRefresh(HistoryWindow &window, const QString &dbPath)
{
    bool written = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(dbPath);
        QSqlQuery update(db);
        written = db.open()
            && update.exec(QStringLiteral("UPDATE uploads SET check_state = 1, checked_at = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    if (!written)
        return false;
    HistoryModel *model = window.model();
    QWidget other;
    other.show();
    other.activateWindow();
    waitUntil([&] { return other.isActiveWindow(); }, 5000);
    StallProbe stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    window.activateWindow();
    const QString alive = HistoryModel::stateText(CheckState::Alive);
    const auto shown = [&](int row) {
        return model->index(row, HistoryModel::StatusColumn).data().toString() == alive;
    };
    const bool done
        = waitUntil([&] { return shown(0) && shown(model->rowCount() - 1); }, kScrollLimitMs);
    const double longest = stalls.stop();
    std::fprintf(Bench::report(),
        "every state changed by another program, %d rows loaded: shown %.0f ms after "
        "activation, longest GUI stall %.1f ms (it ran %.1f ms of it), target <= %.0f ms  %s\n",
        model->rowCount(), double(clock.nsecsElapsed()) / 1e6, longest, stalls.longestRanMs(),
        kStallTargetMs, verdict(done && longest <= kStallTargetMs));
    return done && longest <= kStallTargetMs;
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
    const double idleMs = idle.stop();
    std::fprintf(Bench::report(),
        "the idle window's own longest stall over %d s: %.1f ms (it ran %.1f ms of it); load "
        "average %s\n",
        kIdleMs / 1000, idleMs, idle.longestRanMs(), loadAverage().constData());
    const bool scrolled = benchScroll(*window, entries);
    const bool refreshed = benchRefresh(*window, dbPath);
    return shown <= kShownTargetMs && scrolled && refreshed ? 0 : 1;
}
