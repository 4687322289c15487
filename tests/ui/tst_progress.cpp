// The progress bar of the row whose file is being sent, against a relay that reads slowly.
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/imagetable.h"
#include "ui/mabrexpic.h"
#include "ui/rowstates.h"
#include "upload/upfile_pic.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QtTest>

#include <optional>
#include <vector>

using namespace WindowDriver;

namespace {

constexpr int kBatchTimeoutMs = 120000;
// Well beyond what the loopback socket buffers take in at once, so the bar has a way to go.
constexpr qint64 kLargeBytes = 12 << 20;
constexpr qint64 kReadRate = 6 << 20;
const QString kNotUploaded = QStringLiteral("未上传");
const QString kUploaded = QStringLiteral("上传成功");

// What the table showed at one moment: each row's bar and status, and how many results had
// landed by then.
struct Sample
{
    std::vector<std::optional<int>> progress;
    QStringList statuses;
    int results = 0;
};

// Samples the table whenever one of its cells changes, and notes each result as it lands.
class TableWatch : public QObject
{
public:
    TableWatch(MabrexPic &window, upfile_pic *worker) : window(window)
    {
        connect(
            table(window)->model(), &QAbstractItemModel::dataChanged, this, [this] { sample(); });
        connect(rowStates(window), &RowStates::progressChanged, this, [this] { sample(); });
        // Connected after the window's own slot, so the result is in the row when this runs.
        connect(worker, &upfile_pic::uploaded, this, [this](const UploadResult &result) {
            resultSerials.push_back(result.serial);
            sample();
        });
    }

    void sample()
    {
        Sample s;
        const QTableWidget *tableWidget = table(window);
        for (int row = 0; row < tableWidget->rowCount(); ++row)
            s.progress.push_back(progressBar(window, row));
        s.statuses = statuses(window);
        s.results = int(resultSerials.size());
        samples.push_back(s);
    }

    MabrexPic &window;
    std::vector<Sample> samples;
    std::vector<int> resultSerials;
};

int serialOf(const MabrexPic &window, int row)
{
    return table(window)->item(row, 0)->data(ImageTable::SerialRole).toInt();
}

std::optional<int> progressOf(const MabrexPic &window, int row)
{
    return progressBar(window, row);
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void barFollowsTheRowInFlight();
    void deletedRowShowsNothingFurther();

private:
    QString makeImage(const QString &name, qint64 bytes) { return fixture.makeImage(name, bytes); }

    WindowFixture fixture;
    std::unique_ptr<RelayProcess> relay;
    MabrexPic *window = nullptr;
};

void TestProgress::initTestCase()
{
    QVERIFY(fixture.setUp());
    RelayProcess::Options options;
    options.readRate = kReadRate;
    relay = std::make_unique<RelayProcess>(options);
    QVERIFY(relay->start());
}

void TestProgress::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay->endpoint());
}

void TestProgress::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestProgress::barFollowsTheRowInFlight()
{
    const QString first = makeImage(QStringLiteral("first.png"), kLargeBytes);
    const QString second = makeImage(QStringLiteral("second.png"), kLargeBytes);
    QVERIFY(dropFiles(window, fileUrls({first, second})));
    QVERIFY(!progressOf(*window, 0) && !progressOf(*window, 1));

    button(*window, QStringLiteral("上传图片"))->click();
    auto *worker = window->findChild<upfile_pic *>();
    QVERIFY(worker);
    TableWatch watch(*window, worker);
    // Queued, not yet sent: no bar.
    QVERIFY(!progressOf(*window, 0) && !progressOf(*window, 1));
    QVERIFY(waitForBatchEnd(*window, kBatchTimeoutMs));
    QCOMPARE(statuses(*window), QStringList({kUploaded, kUploaded}));
    QVERIFY(relay->serves(cell(*window, 0, 4), first));
    QVERIFY(relay->serves(cell(*window, 1, 4), second));
    QCOMPARE(watch.resultSerials, std::vector<int>({serialOf(*window, 0), serialOf(*window, 1)}));

    // Row by row: while it is in flight its bar rises to the end and its text stays; before,
    // it shows nothing; after its result, nothing ever again.
    for (int row = 0; row < 2; ++row) {
        std::vector<int> shown;
        for (const Sample &s : watch.samples) {
            if (s.results < row) {
                QVERIFY2(!s.progress[size_t(row)], "a queued row shows progress");
            } else if (s.results == row && s.statuses[row] == kNotUploaded) {
                if (s.progress[size_t(row)])
                    shown.push_back(*s.progress[size_t(row)]);
            } else if (s.results == row) {
                // Seen while the result is being written: the text changes with the bar gone.
                QCOMPARE(s.statuses[row], kUploaded);
                QVERIFY2(!s.progress[size_t(row)], "progress drawn with the result");
            } else {
                QVERIFY2(!s.progress[size_t(row)], "progress drawn after the result");
                QCOMPARE(s.statuses[row], kUploaded);
            }
        }
        QVERIFY2(std::is_sorted(shown.begin(), shown.end()), "the bar went back");
        QVERIFY2(shown.size() >= 3 && shown.front() < 50,
            qPrintable(QStringLiteral("row %1 showed %2 steps").arg(row).arg(shown.size())));
        QCOMPARE(shown.back(), 100);
    }

    // A report that comes after the row's result is not drawn.
    window->showProgress(serialOf(*window, 0), 10, 100);
    QVERIFY(!progressOf(*window, 0));
}

void TestProgress::deletedRowShowsNothingFurther()
{
    const QString doomed = makeImage(QStringLiteral("doomed.png"), kLargeBytes);
    const QString kept = makeImage(QStringLiteral("kept.png"), 4096);
    QVERIFY(dropFiles(window, fileUrls({doomed, kept})));
    const int doomedSerial = serialOf(*window, 0);

    button(*window, QStringLiteral("上传图片"))->click();
    auto *worker = window->findChild<upfile_pic *>();
    QVERIFY(worker);
    QVERIFY2(QTest::qWaitFor([&] { return progressOf(*window, 0).value_or(0) > 0; }, 30000),
        "the first upload never got going");
    // Held mid-body while the row goes, so that its result comes after, however slowly this
    // machine drives the menu.
    QVERIFY(relay->freeze());
    auto thaw = qScopeGuard([this] { relay->thaw(); });
    QVERIFY2(progressOf(*window, 0), "the first upload's result came before the relay was held");
    selectRow(*window, 0);
    chooseFromMenu(*window, QStringLiteral("选择删除"));
    QCOMPARE(table(*window)->rowCount(), 1);
    QVERIFY2(!progressOf(*window, 0), "the deleted row's bar moved into the row below");
    TableWatch watch(*window, worker);
    QVERIFY(relay->thaw());
    QVERIFY(waitForBatchEnd(*window, kBatchTimeoutMs));

    // Until the deleted row's result came, the row that moved into its place showed nothing.
    QVERIFY(!watch.resultSerials.empty());
    QCOMPARE(watch.resultSerials.front(), doomedSerial);
    for (const Sample &s : watch.samples) {
        if (s.results == 0 && !s.progress.empty())
            QVERIFY2(!s.progress[0], "the deleted row's progress shows in another row");
    }
    QCOMPARE(statuses(*window), QStringList(kUploaded));
    QVERIFY(relay->serves(cell(*window, 0, 4), kept));
    QVERIFY(!progressOf(*window, 0));
}

QUORBEL_TEST_MAIN(TestProgress)
#include "tst_progress.moc"
