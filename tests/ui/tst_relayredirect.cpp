// A relay that answers an upload with a redirect, through the real window and worker: the row
// fails, no link is taken, and the relay saw no second request. The redirect is a real trap: a
// client that follows it gets a success reply with a working link.
#include "support/plainupload.h"
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/testresources.h"
#include "support/windowdriver.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "upload/uploadreply.h"

#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

using namespace WindowDriver;

namespace {

constexpr int kBatchTimeoutMs = 60000;
const QString kFailed = QStringLiteral("上传失败");

// Both members keep their defaults when the transfer fails, so a failed run shows as status 0 and
// can't pass for a 200.
struct Followed
{
    long status = 0;
    QByteArray body;
};

// libcurl may hand over one body in several pieces, so each is appended. Returning the full byte
// count tells it that the piece was taken; any other count would abort the transfer with a write
// error.
std::size_t collect(char *data, std::size_t size, std::size_t count, void *out)
{
    static_cast<QByteArray *>(out)->append(data, int(size * count));
    return size * count;
}

// The upload as a client that follows redirects would make it (libcurl, redirects on).
Followed uploadFollowingRedirects(int port, const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray content = file.readAll();
    CURL *curl = curl_easy_init();
    curl_mime *form = PlainUpload::form(curl, "followed.png", content);
    PlainUpload::aim(curl, port);
    Followed out;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // With this on, the status and body gathered below belong to the last reply in the chain, not
    // to the redirect itself.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    // Freed only now because the transfer reads its body from the form.
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    return out;
}

} // namespace

class TestRelayRedirect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();

private:
    QTemporaryDir dir;
};

void TestRelayRedirect::initTestCase()
{
    registerQuorbelResources();
    QVERIFY(dir.isValid());
    // Anything written under a relative path during the test lands in the temporary directory and
    // goes away with it.
    QVERIFY(QDir::setCurrent(dir.path()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
}

void TestRelayRedirect::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestRelayRedirect::redirectIsNotFollowed_data()
{
    // A 302 or 303 lets a client repeat the POST as a GET, while a 307 demands the same method and
    // body again, so both ways of following are covered.
    QTest::addColumn<int>("status");
    for (int status : {302, 303, 307})
        QTest::addRow("%d", status) << status;
}

void TestRelayRedirect::redirectIsNotFollowed()
{
    QFETCH(int, status);
    RelayProcess::Options options;
    // For the 302 row this gives "redirect302". The relay is started afresh for each row, so its
    // request list holds that row's requests only.
    options.misbehave = QStringLiteral("redirect%1").arg(status);
    RelayProcess relay(options);
    QVERIFY(relay.start());
    QFile image(dir.filePath(QStringLiteral("moved %1.png").arg(status)));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(pngSignature() + "redirected " + QByteArray::number(status));
    image.close();

    {
        // Lives in its own block, so the window is destroyed before the relay's requests are
        // counted.
        MabrexPic window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setRelay(relay.endpoint());
        addImage(window, image.fileName());
        QVERIFY(runBatch(window, kBatchTimeoutMs));
        QCOMPARE(statuses(window), QStringList(kFailed));
        QVERIFY(cell(window, 0, 4).isNull());
    }
    QVERIFY(qurl().isEmpty());
    // Taken before the second client runs, so the single request counted is the window's own.
    const QList<QJsonObject> requests = relay.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value(QStringLiteral("path")).toString(), QStringLiteral("/upload.php"));
    QCOMPARE(requests[0].value(QStringLiteral("status")).toInt(), status);

    // What following it would have meant: a success reply whose link serves the file.
    const Followed followed = uploadFollowingRedirects(relay.port(), image.fileName());
    QCOMPARE(followed.status, 200L);
    const QString link
        = UploadReply::linkFor(UploadReply::parse(followed.body), QStringLiteral("ali"))
              .value_or(QString());
    QVERIFY2(relay.serves(link, image.fileName()), followed.body.constData());
    const QList<QJsonObject> after = relay.requests();
    // One request from the window, then two from the following client: its first upload, answered
    // with the redirect, and the repeat at index 2 under the new path.
    QCOMPARE(after.size(), 3);
    QCOMPARE(
        after[2].value(QStringLiteral("path")).toString(), QStringLiteral("/again/upload.php"));
}

QUORBEL_TEST_MAIN(TestRelayRedirect)
#include "tst_relayredirect.moc"
