// Faults on the way to the relay, seen through the real window and worker. Whatever fails, the
// rows it hits end "上传失败", the others get their own links, the button comes back and the
// next batch works.
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"
#include "upload/upfile_pic.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace WindowDriver;

namespace {

constexpr int kBatchTimeoutMs = 120000;
// Every bound ends a request well within this; a batch that outlives it has a broken one.
const char kBatchHung[] = "the batch did not end within 120 s: a request outlived its bounds";
const QString kUploaded = QStringLiteral("上传成功");
const QString kFailed = QStringLiteral("上传失败");

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faultyUploadsFailAlone_data();
    void faultyUploadsFailAlone();
    void relayKilledMidBatch();
    void relayRestartedBetweenBatches();
    void certificateRefused_data();
    void certificateRefused();

private:
    QString makeImage(const QString &name, int bytes = 64)
    {
        return fixture.makeImage(name, bytes);
    }
    void addImages(const QStringList &names);
    bool runBatch() { return WindowDriver::runBatch(*window, kBatchTimeoutMs); }
    QStringList statuses() const { return WindowDriver::statuses(*window); }
    bool linkServesOwnFile(const RelayProcess &relay, int row) const
    {
        return relay.serves(cell(*window, row, 4), cell(*window, row, 2));
    }

    WindowFixture fixture;
    MabrexPic *window = nullptr;
};

void TestFaults::addImages(const QStringList &names)
{
    for (const QString &name : names) {
        // Big enough that a reset lands inside the body.
        addImage(*window, makeImage(name, name.contains(QLatin1String("fault")) ? 3 << 20 : 64));
    }
}

void TestFaults::initTestCase()
{
    QVERIFY(fixture.setUp());
}

void TestFaults::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestFaults::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestFaults::faultyUploadsFailAlone_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addRow("connection reset mid-body") << "reset";
    QTest::addRow("500 with a JSON refusal") << "error500";
    QTest::addRow("refusal") << "refuse";
    QTest::addRow("html body") << "html";
    QTest::addRow("truncated json") << "truncated";
    QTest::addRow("reply over the size limit") << "bigreply";
    QTest::addRow("no answer within the reply bound") << "stall";
}

void TestFaults::faultyUploadsFailAlone()
{
    QFETCH(QString, misbehave);
    RelayProcess::Options options;
    options.misbehave = misbehave;
    options.misbehaveMatch = QStringLiteral("fault");
    auto faulty = std::make_unique<RelayProcess>(options);
    QVERIFY(faulty->start());
    window->setRelay(faulty->endpoint());
    // A stall alone waits out the reply bound: short, so that it costs a second or two, not
    // the minute the product waits. Every other fault ends its row by itself, so the rows of
    // those batches, 3 MiB ones too, are held to the usual bounds.
    UploadLimits limits;
    if (misbehave == QLatin1String("stall"))
        limits.reply = std::chrono::seconds(1);
    window->setLimits(limits);
    addImages({"a.png", "b-fault.png", "c.png", "d-fault.png", "e.png"});

    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kUploaded, kFailed, kUploaded, kFailed, kUploaded}));
    for (int row : {0, 2, 4})
        QVERIFY(linkServesOwnFile(*faulty, row));
    for (int row : {1, 3})
        QVERIFY(cell(*window, row, 4).isNull());

    // The relay mended, the usual bounds: the next batch sends only the failed rows.
    faulty.reset();
    RelayProcess fixed;
    QVERIFY(fixed.start());
    window->setRelay(fixed.endpoint());
    window->setLimits(UploadLimits());
    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded, kUploaded, kUploaded, kUploaded}));
    QCOMPARE(fixed.requests().size(), 2);
    QVERIFY(linkServesOwnFile(fixed, 1));
    QVERIFY(linkServesOwnFile(fixed, 3));
}

void TestFaults::relayKilledMidBatch()
{
    RelayProcess::Options options;
    options.delayMs = 800; // the kill lands while later rows are still waiting
    RelayProcess relay(options);
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    addImages({"k0.png", "k1.png", "k2.png", "k3.png"});

    button(*window, QStringLiteral("上传图片"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, 6), kUploaded, kBatchTimeoutMs);
    relay.kill();
    QVERIFY(
        QTest::qWaitFor([this] { return button(*window, QStringLiteral("上传图片"))->isEnabled(); },
            kBatchTimeoutMs));
    const QStringList after = statuses();
    QCOMPARE(after.first(), kUploaded);
    QVERIFY(after.contains(kFailed));
    QVERIFY(!after.contains(QStringLiteral("未上传")));
    for (int row = 0; row < after.size(); ++row) {
        if (after[row] == kUploaded)
            QVERIFY(linkServesOwnFile(relay, row));
    }

    QVERIFY(relay.start()); // back with the same data, on a fresh port
    window->setRelay(relay.endpoint());
    QVERIFY(QTest::qWaitFor(
        [this] { return window->findChildren<upfile_pic *>().isEmpty(); }, kBatchTimeoutMs));
    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded, kUploaded, kUploaded}));
    for (int row = 0; row < 4; ++row)
        QVERIFY(linkServesOwnFile(relay, row));
}

void TestFaults::relayRestartedBetweenBatches()
{
    RelayProcess relay;
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    addImages({"r0.png"});
    QVERIFY2(runBatch(), kBatchHung);
    relay.stop();
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    addImages({"r1.png"});
    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded}));
    QVERIFY(linkServesOwnFile(relay, 1));
}

void TestFaults::certificateRefused_data()
{
    QTest::addColumn<QString>("certBase");
    QTest::addRow("expired") << "expired";
    QTest::addRow("for another host") << "otherhost";
    QTest::addRow("from an untrusted authority") << "rogue";
}

void TestFaults::certificateRefused()
{
    QFETCH(QString, certBase);
    RelayProcess::Options options;
    options.certBase = certBase;
    auto impostor = std::make_unique<RelayProcess>(options);
    QVERIFY(impostor->start());
    window->setRelay(impostor->endpoint());
    addImages({"t0.png", "t1.png"});
    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kFailed, kFailed}));
    QVERIFY(impostor->requests().isEmpty()); // nothing got past the handshake

    impostor.reset();
    RelayProcess relay;
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    QVERIFY2(runBatch(), kBatchHung);
    QCOMPARE(statuses(), QStringList({kUploaded, kUploaded}));
    QVERIFY(linkServesOwnFile(relay, 0));
}

QUORBEL_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
