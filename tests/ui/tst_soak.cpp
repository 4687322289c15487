// Many batches with the user busy in the table meanwhile: rows added, deleted, cleared and
// re-hosted while uploads are in flight, on a seeded random schedule. At the end every row
// shows one of the three statuses and every uploaded row's link serves exactly its own file.
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/testresources.h"
#include "support/windowdriver.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "upload/upfile_pic.h"

#include <QComboBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace WindowDriver;

namespace {

constexpr int kActions = 300;
constexpr int kBatchTimeoutMs = 120000;

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schedule_data();
    void schedule();

private:
    QTemporaryDir dir;
};

void TestSoak::initTestCase()
{
    registerQuorbelResources();
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
}

void TestSoak::schedule_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {20261218u, 7u, 424242u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestSoak::schedule()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    RelayProcess::Options options;
    options.delayMs = 40; // batches stay in flight while the user acts
    RelayProcess relay(options);
    QVERIFY(relay.start());
    MabrexPic window;
    window.setRelay(relay.endpoint());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableWidget *tableWidget = table(window);
    QPushButton *upload = button(window, QStringLiteral("上传图片"));

    QStringList log; // the schedule, printed when a check fails
    // The text is returned, not a pointer into it: it lives until the check that prints it
    // is done (qPrintable of a temporary would point into freed memory by then).
    auto failWith = [&log, seed](const QString &what) {
        return QStringLiteral("seed %1: %2\nschedule:\n%3")
            .arg(seed)
            .arg(what, log.join(QLatin1Char('\n')))
            .toLocal8Bit();
    };
    int files = 0;
    for (int step = 0; step < kActions; ++step) {
        const int rows = tableWidget->rowCount();
        const quint32 pick = random.bounded(100u);
        if (pick < 30 || rows == 0) {
            QFile file(dir.filePath(QStringLiteral("soak %1-%2.png").arg(seed).arg(++files)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pngSignature()
                + QByteArray(int(random.bounded(2000u)) + 1, char('a' + files % 26))
                + QByteArray::number(files));
            file.close();
            log << QStringLiteral("add %1").arg(file.fileName());
            addImage(window, file.fileName());
        } else if (pick < 45) {
            const int row = int(random.bounded(quint32(rows)));
            log << QStringLiteral("delete row %1").arg(row);
            selectRow(window, row);
            chooseFromMenu(window, QStringLiteral("选择删除"));
        } else if (pick < 48) {
            log << QStringLiteral("clear");
            chooseFromMenu(window, QStringLiteral("清空表格"));
        } else if (pick < 63) {
            const int row = int(random.bounded(quint32(rows)));
            const int host = int(random.bounded(8u));
            log << QStringLiteral("row %1 host %2").arg(row).arg(host);
            hostBox(window, row)->setCurrentIndex(host);
        } else if (pick < 80) {
            log << QStringLiteral("upload button (enabled %1)").arg(upload->isEnabled());
            upload->click();
        } else if (pick < 88) {
            log << QStringLiteral("upload menu entry");
            chooseFromMenu(window, QStringLiteral("上传文件"));
        } else {
            // A user's pause: short, as results land during the other steps too (a file
            // dialog takes longer than the relay holds a reply).
            const int ms = int(random.bounded(15u));
            log << QStringLiteral("wait %1 ms").arg(ms);
            QTest::qWait(ms);
        }
        // No result ever lands in another row: checked after every step.
        for (int row = 0; row < tableWidget->rowCount(); ++row) {
            const QString link = cell(window, row, 4);
            if (link.isNull())
                continue;
            QVERIFY2(relay.serves(link, cell(window, row, 2)),
                failWith(QStringLiteral("row %1 shows another file's link").arg(row)).constData());
        }
    }

    // Let the last batch end, then one more for whatever is left.
    auto batchEnded = [&] { return waitForBatchEnd(window, kBatchTimeoutMs); };
    QVERIFY2(batchEnded(), failWith(QStringLiteral("a batch never ended")).constData());
    if (tableWidget->rowCount() > 0) {
        upload->click();
        QVERIFY2(batchEnded(), failWith(QStringLiteral("the last batch never ended")).constData());
    }

    const QStringList statuses {"未上传", "上传成功", "上传失败"};
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        const QString status = cell(window, row, 6);
        QVERIFY2(statuses.contains(status),
            failWith(QStringLiteral("row %1: %2").arg(row).arg(status)).constData());
        QVERIFY2(status == QStringLiteral("上传成功"),
            failWith(QStringLiteral("row %1 not uploaded by the last batch").arg(row)).constData());
        QVERIFY2(relay.serves(cell(window, row, 4), cell(window, row, 2)),
            failWith(QStringLiteral("row %1's link serves other bytes").arg(row)).constData());
    }
    // Nothing piles up from batch to batch: no worker left, one host box per row, empty queue.
    QVERIFY(window.findChildren<upfile_pic *>().isEmpty());
    QCOMPARE(window.findChildren<QComboBox *>().size(), tableWidget->rowCount());
    QVERIFY(qurl().isEmpty());
}

QUORBEL_TEST_MAIN(TestSoak)
#include "tst_soak.moc"
