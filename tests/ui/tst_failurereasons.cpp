// Why a row failed, in the tooltip of its status cell: one case for each cause the upload
// client tells apart, each produced for real against the loopback relay.
#include "support/faultsetup.h"
#include "support/loopbackport.h"
#include "support/relayprocess.h"
#include "support/scopedenv.h"
#include "support/showntooltip.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"
#include "upload/uploadfailure.h"
#include "upload/uploadlimits.h"

#include <QPushButton>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace WindowDriver;
using namespace std::chrono_literals;

namespace {

// Runs one upload twice in the real window: first with a fault that must leave its reason in the
// status cell, then with a sound relay that must clear it. A data row names the fault and
// FaultSetup turns the name into relay options, upload limits and a file size. The test body adds
// the faults that need an act of their own, such as stopping the relay or removing the file. Those
// acts come after the drop, so the window has already taken the file and the relay's endpoint, and
// before the click, except for the shrinking file, which is cut during the send.
constexpr int kBatchTimeoutMs = 120000;
// Every bound ends a request well within this; a batch that outlives it has a broken one.
const char kBatchHung[] = "the batch did not end within 120 s: a request outlived its bounds";
const QString kUploaded = QStringLiteral("上传成功");
const QString kFailed = QStringLiteral("上传失败");

} // namespace

class TestFailureReasons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reasonUntilSuccess_data();
    void reasonUntilSuccess();

private:
    QString writeImage(const QString &name, qint64 bytes, bool isImage = true)
    {
        return fixture.makeImage(name, bytes, isImage);
    }
    // Column 6 is the status cell, and row 0 is the one file a case drops.
    QString statusTip() const { return table(*window)->item(0, 6)->toolTip(); }

    WindowFixture fixture;
    // Borrowed from the fixture, which opens and closes the window; set from init() to cleanup().
    MabrexPic *window = nullptr;
};

void TestFailureReasons::initTestCase()
{
    QVERIFY(fixture.setUp());
}

void TestFailureReasons::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestFailureReasons::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestFailureReasons::reasonUntilSuccess_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addRow("relay not running") << "stopped"
                                       << "无法连接中继";
    QTest::addRow("expired certificate") << "cert expired"
                                         << "证书校验失败";
    QTest::addRow("certificate for another host") << "cert otherhost"
                                                  << "证书校验失败";
    QTest::addRow("untrusted authority") << "cert rogue"
                                         << "证书校验失败";
    QTest::addRow("proxy unreachable") << "proxy"
                                       << "无法连接代理";
    // A reason taken from UploadFailureText checks which cause was chosen, whatever its wording; a
    // reason written out here fixes the wording as well.
    QTest::addRow("relay never answers")
        << "misbehave stall" << UploadFailureText::chinese(UploadFailure::ReplyTooSlow);
    QTest::addRow("relay stops reading mid-body")
        << "stops reading" << UploadFailureText::chinese(UploadFailure::Stalled);
    QTest::addRow("html page") << "misbehave html"
                               << "回复不是 JSON 对象";
    QTest::addRow("half a json reply") << "misbehave truncated"
                                       << "回复不是 JSON 对象";
    QTest::addRow("reply too large") << "misbehave bigreply"
                                     << "回复过大";
    QTest::addRow("connection reset") << "misbehave reset"
                                      << "连接中断";
    QTest::addRow("reply trickles in")
        << "misbehave trickle" << UploadFailureText::chinese(UploadFailure::ReplyTooSlow);
    // Not followed: the redirect's own body is the reply, a refusal.
    QTest::addRow("redirect not followed") << "misbehave redirect302"
                                           << "moved";
    QTest::addRow("success without a link for the host")
        << "misbehave otherhost" << QStringLiteral("中继没有给出链接");
    QTest::addRow("relay refuses") << "misbehave refuse"
                                   << "refused";
    QTest::addRow("500 with a refusal") << "misbehave error500"
                                        << "internal server error";
    QTest::addRow("relay finds no image") << "not an image"
                                          << "not an image";
    QTest::addRow("link that is not http") << "ftp link"
                                           << "中继给出的链接无效";
    QTest::addRow("file deleted before its turn") << "deleted"
                                                  << "文件无法读取";
    QTest::addRow("file shrinks while sent") << "shrinks"
                                             << "文件在上传中被改动";
    QTest::addRow("relay reads too slowly")
        << "slow reader" << UploadFailureText::chinese(UploadFailure::SendTooSlow);
}

void TestFailureReasons::reasonUntilSuccess()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // Bound by position, so these names have to follow the order in which FaultSetup gives its
    // parts.
    const auto [options, limits, bytes] = FaultSetup(fault);
    const QString path = writeImage(QStringLiteral("row.png"), bytes, fault != "not an image");
    // On the heap so that it can be ended halfway, before the sound relay takes its place.
    auto faulty = std::make_unique<RelayProcess>(options);
    QVERIFY(faulty->start());
    window->setRelay(faulty->endpoint());
    window->setLimits(limits);
    QVERIFY(dropFiles(window, fileUrls({path})));

    std::unique_ptr<ScopedProxy> proxy;
    if (fault == QLatin1String("stopped")) {
        // The window already holds this relay's endpoint, so the upload goes to an address where
        // nothing answers any more.
        faulty->stop();
    } else if (fault == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (fault == QLatin1String("proxy")) {
        proxy = std::make_unique<ScopedProxy>(
            "http://127.0.0.1:" + QByteArray::number(unusedLoopbackPort()));
    }

    button(*window, QStringLiteral("上传图片"))->click();
    if (fault == QLatin1String("shrinks")) {
        // The cut has to land during the send, so this waits until the bar of row 0 has moved. A
        // row without a bar counts as 0, which means not yet started.
        QVERIFY2(QTest::qWaitFor([&] { return progressBar(*window, 0).value_or(0) > 0; }, 30000),
            "the upload never got going");
        QVERIFY(QFile::resize(path, 1024));
    }
    QVERIFY2(waitForBatchEnd(*window, kBatchTimeoutMs), kBatchHung);
    // Taken away before the second batch, which would otherwise be sent to the dead proxy too.
    proxy.reset();

    // Comparing with a list of one also shows that the drop made exactly one row.
    QCOMPARE(statuses(*window), QStringList(kFailed));
    QCOMPARE(statusTip(), reason);
    hoverCell(*window, 0, 6);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(shownToolTip().text, reason);
    // Hidden at once so that the check at the end cannot meet this tooltip still fading.
    hideToolTipAtOnce();
    QVERIFY(!QToolTip::isVisible());

    // Mended: a sound relay, the file as it was, the usual bounds.
    faulty.reset();
    RelayProcess relay;
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    window->setLimits(UploadLimits());
    // The same name gives the same path, so the row already in the table finds a sound file again,
    // whether the first one was deleted, cut short or no image.
    writeImage(QStringLiteral("row.png"), FaultSetup::kSmallFile);
    button(*window, QStringLiteral("上传图片"))->click();
    // No events are processed between the click and this check, so the click itself has to clear
    // the old reason.
    QVERIFY2(statusTip().isEmpty(), "the reason stays while the row is sent again");
    QVERIFY2(waitForBatchEnd(*window, kBatchTimeoutMs), kBatchHung);
    QCOMPARE(statuses(*window), QStringList(kUploaded));
    QVERIFY(relay.serves(cell(*window, 0, 4), path));
    QVERIFY(statusTip().isEmpty());
    hoverCell(*window, 0, 6);
    QTRY_VERIFY(!QToolTip::isVisible());
}

QUORBEL_TEST_MAIN(TestFailureReasons)
#include "tst_failurereasons.moc"
