// What the window keeps of its rows beyond their cells: nothing outlives a removed row, even
// mid-batch with a body in flight, failure reasons shown and previews kept or on their way.
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/imagepreview.h"
#include "ui/mabrexpic.h"
#include "ui/rowstates.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace WindowDriver;

namespace {

constexpr int kBatchTimeoutMs = 120000;
// Slow enough that the large bodies are still going while rows are removed.
constexpr qint64 kReadRate = 10 << 20;
constexpr qint64 kLargeBytes = 12 << 20;
const QString kFailed = QStringLiteral("上传失败");

// A decoding that waits until released (or 30 s have passed), so a preview is on its way
// while its row goes.
struct HeldDecoding
{
    std::atomic_bool started {false};
    std::atomic_bool release {false};
    std::atomic_bool returned {false};
};

} // namespace

class TestRowStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }
    void init();
    void cleanup() { QVERIFY(fixture.closeWindow()); }
    void removedRowsLeaveNothingBehind_data();
    void removedRowsLeaveNothingBehind();

private:
    int serialOf(int row) const { return rowStates(*window)->serialOf(row); }
    // Rests the pointer on the row's name and waits until its preview is kept.
    bool previewKept(int row);

    WindowFixture fixture;
    std::unique_ptr<RelayProcess> relay;
    MabrexPic *window = nullptr;
};

void TestRowStates::init()
{
    if (!relay) {
        RelayProcess::Options options;
        options.readRate = kReadRate;
        options.misbehave = QStringLiteral("refuse");
        options.misbehaveMatch = QStringLiteral("refused");
        relay = std::make_unique<RelayProcess>(options);
        QVERIFY(relay->start());
    }
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay->endpoint());
}

bool TestRowStates::previewKept(int row)
{
    const int serial = serialOf(row);
    hoverCell(*window, row, 1);
    return QTest::qWaitFor([&] { return rowStates(*window)->preview(serial) != nullptr; }, 20000);
}

void TestRowStates::removedRowsLeaveNothingBehind_data()
{
    QTest::addColumn<bool>("deleteFirst");
    QTest::addRow("rows deleted, then the table cleared") << true;
    QTest::addRow("the table cleared at once") << false;
}

void TestRowStates::removedRowsLeaveNothingBehind()
{
    QFETCH(bool, deleteFirst);
    const QStringList names {
        "a refused.png", "b refused.png", "c large.png", "d large.png", "e kept.png", "f kept.png"};
    QStringList paths;
    for (const QString &name : names)
        paths << fixture.makeImage(name, name.contains(QLatin1String("large")) ? kLargeBytes : 512);
    QVERIFY(dropFiles(window, fileUrls(paths)));
    QCOMPARE(table(*window)->rowCount(), 6);
    QCOMPARE(window->rowStateCount(), 6);

    // Two previews kept, a third on its way and held there.
    QVERIFY2(previewKept(4), "no preview for row 4");
    QVERIFY2(previewKept(5), "no preview for row 5");
    auto *preview = window->findChild<ImagePreview *>();
    QVERIFY(preview);
    const auto hold = std::make_shared<HeldDecoding>();
    preview->setDecoder([hold](const QString &) {
        hold->started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!hold->release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hold->returned = true;
        return QImage();
    });
    hoverCell(*window, 2, 1);
    QVERIFY2(QTest::qWaitFor([&] { return hold->started.load(); }, 10000),
        "the held decoding never started");

    // The batch: two refusals with their reasons, then the first large body going.
    button(*window, QStringLiteral("上传图片"))->click();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return statuses(*window).mid(0, 2) == QStringList({kFailed, kFailed});
                 },
                 kBatchTimeoutMs),
        "the refusals never came");
    QVERIFY(!table(*window)->item(0, 6)->toolTip().isEmpty());
    QVERIFY2(QTest::qWaitFor([&] { return progressBar(*window, 2).value_or(0) > 0; }, 30000),
        "the large upload never got going");
    QVERIFY(progressBar(*window, 2).value() < 100);
    QCOMPARE(window->rowStateCount(), 6);

    if (deleteFirst) {
        // The row in flight, with its decoding held, then one with its preview kept.
        selectRow(*window, 2);
        chooseFromMenu(*window, QStringLiteral("选择删除"));
        QCOMPARE(table(*window)->rowCount(), 5);
        QCOMPARE(window->rowStateCount(), 5);
        for (int row = 0; row < 5; ++row)
            QVERIFY2(!progressBar(*window, row), "the deleted row's bar moved to another row");
        QCOMPARE(cell(*window, 3, 1), QStringLiteral("e kept.png"));
        selectRow(*window, 3);
        chooseFromMenu(*window, QStringLiteral("选择删除"));
        QCOMPARE(window->rowStateCount(), 4);
    }
    QVERIFY2(!button(*window, QStringLiteral("上传图片"))->isEnabled(), "the batch had ended");
    chooseFromMenu(*window, QStringLiteral("清空表格"));
    QCOMPARE(table(*window)->rowCount(), 0);
    QCOMPARE(window->rowStateCount(), 0);

    // What was still on its way lands on nothing: the held picture, the rest of the batch's
    // progress and results.
    hold->release = true;
    QVERIFY2(QTest::qWaitFor([&] { return hold->returned.load(); }, 10000),
        "the held decoding never returned");
    QVERIFY(waitForBatchEnd(*window, kBatchTimeoutMs));
    QCOMPARE(window->rowStateCount(), 0);

    // A row added now starts afresh.
    QVERIFY(dropFiles(window, fileUrls({paths.last()})));
    QCOMPARE(window->rowStateCount(), 1);
    QVERIFY(!rowStates(*window)->preview(serialOf(0)));
    QVERIFY(!progressBar(*window, 0));
}

QUORBEL_TEST_MAIN(TestRowStates)
#include "tst_rowstates.moc"
