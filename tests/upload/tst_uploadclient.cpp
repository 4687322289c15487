// The upload request against the loopback relay over real HTTPS.
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/watchdog.h"
#include "upload/samefile.h"
#include "upload/uploadclient.h"
#include "upload/uploadreply.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Longer than any bound a test here sets, shorter than ctest's timeout.
constexpr std::chrono::milliseconds kWatchdog = 45s;
// Checked before the expected failure: the watchdog ends an upload through its cancel flag, and
// the mismatch that follows would hide the real cause.
const char kOutlived[] = "the upload outlived its bound: the watchdog ended it";

const QByteArray kPngMagic = pngSignature();

// Returns exactly size bytes, the signature first and then the fill. A size below the signature's
// length cuts the signature itself, so 0 gives an empty array.
QByteArray pngBytes(int size, char fill = 'p')
{
    QByteArray bytes = kPngMagic;
    bytes.append(QByteArray(qMax(0, size - bytes.size()), fill));
    return bytes.left(size);
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The relay logs headers as pairs of name and value, so a header sent twice yields two values
// here. Comparing with a list of one therefore also proves that it was sent once.
QStringList headerValues(const QJsonObject &request, const QString &name)
{
    QStringList values;
    for (const QJsonValue &pair : request.value(QStringLiteral("headers")).toArray()) {
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            values << pair.toArray().at(1).toString();
    }
    return values;
}

} // namespace

// Uploads through UploadClient to relay processes and checks both the result and what the relay
// logged. The member relay behaves normally and is shared, so its log grows from test to test:
// tests take the last entry or count from a size noted beforehand. A test that needs a fault or a
// slow reader starts a relay of its own.
class TestUploadClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestLineAndHeaders();
    void formParts_data();
    void formParts();
    void fileNamesCannotBreakTheHeader_data();
    void fileNamesCannotBreakTheHeader();
    void successGivesTheLink();
    void errorStatusReadByTheSameRule();
    void noReply_data();
    void noReply();
    void abortEndsRequestInFlight();
    void connectionServesManyRequests();
    void growingFileSendsTheDeclaredBytes();
    void shrinkingFileFailsAtOnce();
    void slowPeersEndWithinTheirBound_data();
    void slowPeersEndWithinTheirBound();
    void boundsFollowThePhase_data();
    void boundsFollowThePhase();
    void sameFileOfTwoHandles_data();
    void sameFileOfTwoHandles();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    QTemporaryDir dir;
    RelayProcess relay;
};

// Replaces an existing file of that name and returns its full path, or a null string if it cannot
// be opened. The file closes on return, so its bytes are complete before an upload reads them.
QString TestUploadClient::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(bytes);
    return file.fileName();
}

void TestUploadClient::initTestCase()
{
    // Comes before any client is created. Qt Test runs this slot first and skips the tests if a
    // check in it fails.
    UploadClient::globalInit();
    QVERIFY(dir.isValid());
    QVERIFY(relay.start());
}

void TestUploadClient::requestLineAndHeaders()
{
    const int before = relay.requests().size();
    UploadClient client(relay.endpoint());
    client.send(writeFile(QStringLiteral("h.png"), pngBytes(64)), QStringLiteral("ali"));
    const QList<QJsonObject> requests = relay.requests();
    // One send must show up as one request, with no repeat or probe beside it.
    QCOMPARE(requests.size(), before + 1);
    const QJsonObject request = requests.last();
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(request.value("path").toString(), QStringLiteral("/upload.php"));
    QCOMPARE(request.value("version").toString(), QStringLiteral("HTTP/1.1"));

    // The port is part of the authority. Origin ends right after it, while Referer adds a slash.
    const QString authority = QStringLiteral("localhost:%1").arg(relay.port());
    QCOMPARE(headerValues(request, "Host"), QStringList(authority));
    QCOMPARE(headerValues(request, "Origin"), QStringList("https://" + authority));
    QCOMPARE(headerValues(request, "Referer"), QStringList("https://" + authority + "/"));
    QCOMPARE(headerValues(request, "User-Agent"),
        QStringList("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                    "Gecko) Chrome/79.0.3945.88 Safari/537.36"));
    // An Expect header would ask the server for an interim answer before the body goes.
    QVERIFY(headerValues(request, "Expect").isEmpty());
    QVERIFY(headerValues(request, "Cookie").isEmpty());
    // Just the start is compared, as the boundary that follows is not known here. value(0) gives
    // an empty string if the header is absent, so the check fails cleanly.
    QVERIFY(headerValues(request, "Content-Type").value(0).startsWith("multipart/form-data"));
}

void TestUploadClient::formParts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fileId");
    QTest::addRow("blank in name") << "cat 1.png" << 512 << "ali"
                                   << "512_cat 1.png";
    QTest::addRow("empty file") << "empty.png" << 0 << "Neteasy"
                                << "0_empty.png";
    QTest::addRow("chinese name") << "猫 咪.png" << 300 << "BaiDu"
                                  << "300_猫 咪.png";
}

void TestUploadClient::formParts()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QFETCH(QString, code);
    QFETCH(QString, fileId);
    // The fill letter depends on the size: 512 % 20 is 12, giving "m", while 300 gives "a". A file
    // left over from another row would thus have another checksum.
    const QByteArray content = pngBytes(bytes, char('a' + bytes % 20));
    const QString path = writeFile(name, content);
    UploadClient client(relay.endpoint());
    client.send(path, code);

    const QJsonArray parts = relay.requests().last().value("parts").toArray();
    QStringList names;
    for (const QJsonValue &part : parts)
        names << part.toObject().value("name").toString();
    // The order of the parts is checked too, and the indexes below rely on it: five text fields,
    // then the file at 5.
    QCOMPARE(names,
        QStringList({"fileId", "initialPreview", "initialPreviewConfig", "initialPreviewThumbTags",
            "apitype", "HidoveImage"}));
    const QStringList values {fileId, "[]", "[]", "[]", code};
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(parts[i].toObject().value("value").toString(), values[i]);
        // A part with a filename would count as an uploaded file, so the text fields must have
        // none.
        QVERIFY(parts[i].toObject().value("filename").toString().isEmpty());
    }
    const QJsonObject file = parts[5].toObject();
    QCOMPARE(file.value("filename").toString(), name);
    // JSON numbers are read as doubles, so the expected size is converted as well.
    QCOMPARE(file.value("size").toDouble(), double(bytes));
    QCOMPARE(file.value("sha256").toString(), sha256(content));
}

// In the filename of the header a quote becomes %22, a line feed %0A and a carriage return %0D,
// while other characters stay as they are.
void TestUploadClient::fileNamesCannotBreakTheHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sent");
    QTest::addRow("quote") << "a\"b.png"
                           << "a%22b.png";
    QTest::addRow("line feed") << "line\nbreak.png"
                               << "line%0Abreak.png";
    QTest::addRow("carriage return") << "cr\rx.png"
                                     << "cr%0Dx.png";
    // The name closes the quotes and then adds a header line and a blank line. Unescaped, it would
    // end the part's headers early and push the rest into the content.
    QTest::addRow("injected header") << "x.png\"\r\nContent-Type: text-html\r\n\r\n"
                                     << "x.png%22%0D%0AContent-Type: text-html%0D%0A%0D%0A";
    // The percent sign itself is not escaped, so this name must not arrive as "100%25.png".
    QTest::addRow("percent stays") << "100%.png"
                                   << "100%.png";
}

void TestUploadClient::fileNamesCannotBreakTheHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, sent);
    const QByteArray content = pngBytes(40);
    const QString path = writeFile(name, content);
    // Not every file system takes such names. Stopping here tells a file that could not be made
    // from a wrong header.
    QVERIFY(!path.isEmpty());
    UploadClient client(relay.endpoint());
    const QVariantMap reply = client.send(path, QStringLiteral("ali")).reply;
    QVERIFY(UploadReply::linkFor(reply, QStringLiteral("ali")));

    const QJsonArray parts = relay.requests().last().value("parts").toArray();
    // A name that broke out of its header could change the number of parts, or the checksum
    // compared below.
    QCOMPARE(parts.size(), 6);
    QCOMPARE(parts[5].toObject().value("filename").toString(), sent);
    QCOMPARE(parts[5].toObject().value("sha256").toString(), sha256(content));
    // The text part carries the name as it is.
    QCOMPARE(parts[0].toObject().value("value").toString(), "40_" + name);
}

void TestUploadClient::successGivesTheLink()
{
    const QByteArray content = pngBytes(2000, 'z');
    UploadClient client(relay.endpoint());
    const QVariantMap reply
        = client.send(writeFile(QStringLiteral("s.png"), content), QStringLiteral("SouGou")).reply;
    const std::optional<QString> link = UploadReply::linkFor(reply, QStringLiteral("SouGou"));
    QVERIFY(link);
    // Fetching the link and comparing the bytes shows that it leads to this very upload and not
    // just to something of the right form.
    QCOMPARE(relay.fetch(*link), content);
    // The link is only under the code that was sent.
    QVERIFY(!UploadReply::linkFor(reply, QStringLiteral("ali")));
}

// An HTTP error does not discard the body: the JSON sent with status 500 is still handed over, and
// its content decides that there is no link.
void TestUploadClient::errorStatusReadByTheSameRule()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("error500");
    RelayProcess failing(options);
    QVERIFY(failing.start());
    UploadClient client(failing.endpoint());
    const QVariantMap reply
        = client.send(writeFile(QStringLiteral("e.png"), pngBytes(50)), QStringLiteral("ali"))
              .reply;
    QCOMPARE(failing.requests().last().value("status").toInt(), 500);
    QVERIFY(!reply.isEmpty());
    // The reply is compared with the one the relay logged, so nothing may be lost or added on the
    // way.
    QCOMPARE(
        QJsonObject::fromVariantMap(reply), failing.requests().last().value("reply").toObject());
    QVERIFY(!UploadReply::linkFor(reply, QStringLiteral("ali")));
}

// These cases all end with an empty reply, so the failure is what tells them apart. The three
// certificate rows differ in their reason but share TlsFailed.
void TestUploadClient::noReply_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addColumn<QString>("certBase");
    QTest::addColumn<bool>("relayDown");
    QTest::addColumn<bool>("fileDeleted");
    QTest::addColumn<UploadFailure>("why");
    const QString normal = QStringLiteral("localhost");
    QTest::addRow("relay down") << "" << normal << true << false << UploadFailure::RelayUnreachable;
    QTest::addRow("untrusted certificate") << ""
                                           << "rogue" << false << false << UploadFailure::TlsFailed;
    QTest::addRow("certificate for another host")
        << ""
        << "otherhost" << false << false << UploadFailure::TlsFailed;
    QTest::addRow("expired certificate") << ""
                                         << "expired" << false << false << UploadFailure::TlsFailed;
    QTest::addRow("reply over the limit")
        << "bigreply" << normal << false << false << UploadFailure::ReplyTooLarge;
    QTest::addRow("html body") << "html" << normal << false << false
                               << UploadFailure::NotJsonObject;
    QTest::addRow("truncated json")
        << "truncated" << normal << false << false << UploadFailure::NotJsonObject;
    QTest::addRow("reset mid-body")
        << "reset" << normal << false << false << UploadFailure::ConnectionLost;
    QTest::addRow("file deleted") << "" << normal << false << true << UploadFailure::FileUnreadable;
}

void TestUploadClient::noReply()
{
    QFETCH(QString, misbehave);
    QFETCH(QString, certBase);
    QFETCH(bool, relayDown);
    QFETCH(bool, fileDeleted);
    QFETCH(UploadFailure, why);
    RelayProcess::Options options;
    options.misbehave = misbehave;
    options.certBase = certBase;
    RelayProcess server(options);
    QVERIFY(server.start());
    if (relayDown)
        server.stop();

    // Big enough that a reset lands inside the body.
    const QString path = writeFile(QStringLiteral("n.png"), pngBytes(4 * 1024 * 1024));
    // The file goes after its path was obtained, so the client is handed a proper path that no
    // longer opens.
    if (fileDeleted)
        QVERIFY(QFile::remove(path));
    Watchdog watchdog(kWatchdog);
    // The watchdog's flag takes the place of the cancel flag, so a client that hangs is aborted
    // instead of blocking the test run.
    UploadClient client(server.endpoint(), watchdog.flag());
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    QVERIFY2(!watchdog.fired(), kOutlived);
    QCOMPARE(outcome.reply, QVariantMap());
    QCOMPARE(outcome.failure, why);
}

void TestUploadClient::abortEndsRequestInFlight()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("stall");
    RelayProcess stalling(options);
    QVERIFY(stalling.start());
    const QString path = writeFile(QStringLiteral("a.png"), pngBytes(100));

    std::atomic_bool cancelled {false};
    std::atomic_bool finished {false};
    // The marker is there to be overwritten: an empty map at the end then proves that send
    // returned one, and not that reply was never assigned.
    QVariantMap reply {{QStringLiteral("unset"), true}};
    std::thread uploader([&] {
        UploadClient client(stalling.endpoint(), &cancelled);
        reply = client.send(path, QStringLiteral("ali")).reply;
        finished = true;
    });
    // Waits until the request has reached the relay, so that the abort meets it in flight. An
    // upload that ended by itself also ends the wait, and the next check reports it.
    QTRY_VERIFY(stalling.requests().size() == 1 || finished);
    QVERIFY(!finished);
    // Capturing has to begin before the flag is set, or the abort message could be written before
    // anyone collects it.
    TraceCapture trace;
    cancelled = true;
    QTRY_VERIFY_WITH_TIMEOUT(finished, 25000); // a guard, below the 60 s reply bound
    // reply is a plain variable written by the other thread; after the join it can be read without
    // a race.
    uploader.join();
    QCOMPARE(reply, QVariantMap());
    // The abort ended it, not a bound.
    QVERIFY(trace.lines().contains(QStringLiteral("上传已中止")));
}

// The client's port, as the relay sees it, identifies the connection. Three uploads from the same
// port have shared one.
void TestUploadClient::connectionServesManyRequests()
{
    const int before = relay.requests().size();
    UploadClient client(relay.endpoint());
    for (int i = 0; i < 3; ++i) {
        const QString path = writeFile(QStringLiteral("c%1.png").arg(i), pngBytes(100 + i));
        QVERIFY(UploadReply::linkFor(
            client.send(path, QStringLiteral("ali")).reply, QStringLiteral("ali")));
    }
    const QList<QJsonObject> requests = relay.requests().mid(before);
    QCOMPARE(requests.size(), 3);
    const int port = requests[0].value("remote_port").toInt();
    // A missing remote_port reads as 0, and three zeros would pass the comparison below.
    QVERIFY(port > 0);
    for (const QJsonObject &request : requests)
        QCOMPARE(request.value("remote_port").toInt(), port);
}

void TestUploadClient::growingFileSendsTheDeclaredBytes()
{
    RelayProcess::Options options;
    options.readRate = 8 * 1024 * 1024; // slow enough that the file grows mid-body
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const int size = 8 * 1024 * 1024;
    const QString path = writeFile(QStringLiteral("grows.png"), pngBytes(size));
    // Opened before the upload, so that the progress handler merely has to write.
    QFile appender(path);
    QVERIFY(appender.open(QIODevice::Append));

    UploadClient client(slow.endpoint());
    bool grown = false;
    client.setProgressHandler([&](qint64 sent, qint64) {
        if (!grown && sent > 1024 * 1024) {
            grown = true;
            appender.write(QByteArray(4 * 1024 * 1024, 'g'));
            // Without the flush some of the bytes could stay in QFile's buffer, and the file might
            // not grow while it is being sent.
            appender.flush();
        }
    });
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    // Confirms that the growth took place; otherwise the checks below would pass on an ordinary
    // upload.
    QVERIFY(grown);
    // Definite either way, and the wire carried exactly what was declared.
    QVERIFY(outcome.hasReply());
    QVERIFY(UploadReply::linkFor(outcome.reply, QStringLiteral("ali")));
    const QJsonObject request = slow.requests().last();
    QCOMPARE(request.value("bodyBytes").toDouble(), request.value("contentLength").toDouble());
    // The size is the 8 MiB from the start, not the 12 MiB that the file has by now.
    QCOMPARE(request.value("fileBytes").toInt(), size);

    // The connection is still sound for the next upload.
    client.setProgressHandler(nullptr);
    const QByteArray next = pngBytes(300, 'n');
    const UploadResult after = client.send(writeFile(QStringLiteral("next.png"), next), "ali");
    const std::optional<QString> link = UploadReply::linkFor(after.reply, QStringLiteral("ali"));
    QVERIFY(link);
    // Bytes left over from the grown file would end up at the front of this upload and spoil the
    // comparison.
    QCOMPARE(slow.fetch(*link), next);
    QCOMPARE(slow.requests().size(), 2);
}

void TestUploadClient::shrinkingFileFailsAtOnce()
{
    RelayProcess::Options options;
    options.readRate = 8 * 1024 * 1024;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QString path = writeFile(QStringLiteral("shrinks.png"), pngBytes(8 * 1024 * 1024));

    Watchdog watchdog(kWatchdog);
    UploadClient client(slow.endpoint(), watchdog.flag());
    bool cut = false;
    client.setProgressHandler([&](qint64 sent, qint64) {
        // cut becomes true when the resize succeeds, so a failed attempt is repeated at the next
        // progress report. The file drops from 8 MiB to 2 MiB, and the length already declared can
        // no longer be met.
        if (!cut && sent > 1024 * 1024)
            cut = QFile::resize(path, 2 * 1024 * 1024);
    });
    QElapsedTimer timer;
    timer.start();
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    QVERIFY2(!watchdog.fired(), kOutlived);
    QVERIFY(cut);
    // The result names the file as the cause, not a lost connection or a limit.
    QCOMPARE(outcome.failure, UploadFailure::FileChanged);
    // A hang guard, well below the inactivity limit: the shrink ends it, not a bound.
    QVERIFY2(timer.elapsed() < 20000, "a shrunk file fails without waiting for a limit");
}

void TestUploadClient::slowPeersEndWithinTheirBound_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addColumn<qint64>("readRate");
    QTest::addColumn<UploadFailure>("why");
    // Answers a byte at a time, so the inactivity limit never fires.
    QTest::addRow("trickling reply") << "trickle" << qint64(0) << UploadFailure::ReplyTooSlow;
    // Reads the body far below the minimum rate, but never stops.
    QTest::addRow("slow-reading relay") << "" << qint64(16 * 1024) << UploadFailure::SendTooSlow;
}

void TestUploadClient::slowPeersEndWithinTheirBound()
{
    QFETCH(QString, misbehave);
    QFETCH(qint64, readRate);
    QFETCH(UploadFailure, why);
    RelayProcess::Options options;
    options.misbehave = misbehave;
    options.readRate = readRate;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    // More than loopback's socket buffers hold, so a slow reader really holds the body back.
    const QString path = writeFile(QStringLiteral("slow.png"), pngBytes(16 * 1024 * 1024));

    // Both rows get the same limits, so the failure shows which phase ran out of time. A relay
    // reading 16 KiB/s stays sixteen times below the 256 KiB/s demanded here, and would need 1024
    // s for the 16 MiB.
    UploadLimits limits;
    limits.reply = std::chrono::seconds(2);
    limits.sendRateWindow = std::chrono::seconds(2);
    limits.minSendBytesPerSecond = 256 * 1024;
    Watchdog watchdog(kWatchdog);
    UploadClient client(slow.endpoint(), watchdog.flag(), limits);
    QElapsedTimer timer;
    timer.start();
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    QVERIFY2(!watchdog.fired(), kOutlived);
    QCOMPARE(outcome.failure, why);
    // The limit of 25 s leaves slow machines plenty of room over the 2 s bounds, and still lies
    // below the watchdog's 45 s.
    QVERIFY2(timer.elapsed() < 25000, "ended by its bound, not by the peer");
}

void TestUploadClient::boundsFollowThePhase_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addColumn<qint64>("readRate");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("keptAlive");
    QTest::addColumn<UploadFailure>("why");
    // The socket takes the whole body at once; the relay then reads it for longer than the
    // inactivity limit (about 0.7 s), within the reply bound.
    QTest::addRow("steady reader slower than the inactivity limit")
        << "" << qint64(1400 * 1024) << (1 << 20) << false << UploadFailure::None;
    // The relay would need days for 256 KiB at this rate, yet the sending is over once the socket
    // holds the body. The reply bound therefore applies and not the inactivity limit.
    QTest::addRow("reader that takes nothing once the socket has the body")
        << "" << qint64(1) << (256 << 10) << false << UploadFailure::ReplyTooSlow;
    QTest::addRow("no answer on a kept-alive connection")
        << "stall" << qint64(0) << (64 << 10) << true << UploadFailure::ReplyTooSlow;
    // More than the socket buffers hold: the body itself stops.
    QTest::addRow("reader that stops while the body goes")
        << "" << qint64(1) << (24 << 20) << false << UploadFailure::Stalled;
}

void TestUploadClient::boundsFollowThePhase()
{
    QFETCH(QString, misbehave);
    QFETCH(qint64, readRate);
    QFETCH(int, bytes);
    QFETCH(bool, keptAlive);
    QFETCH(UploadFailure, why);
    RelayProcess::Options options;
    options.misbehave = misbehave;
    // The fault is tied to "fault", which occurs in phase-fault.png but not in warm.png, so the
    // warm-up upload gets its normal answer.
    options.misbehaveMatch = QStringLiteral("fault");
    options.readRate = readRate;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray content = pngBytes(bytes, 'q');
    const QString path = writeFile(QStringLiteral("phase-fault.png"), content);
    // Short bounds in the proportions that matter: inactivity well below the relay's reading
    // time, the reply bound above it (curl's own rule smoothed its speed over 5 s). An idle
    // transfer's progress callback comes about once a second, so a bound fires up to a second
    // late: the reply bound leaves room for that after the inactivity limit.
    UploadLimits limits;
    limits.inactivity = 200ms;
    limits.reply = 2s;

    Watchdog watchdog(kWatchdog);
    UploadClient client(slow.endpoint(), watchdog.flag(), limits);
    // A first upload opens the connection, and the one being measured then starts on a connection
    // already in use.
    if (keptAlive) {
        const QString warm = writeFile(QStringLiteral("warm.png"), pngBytes(100));
        QVERIFY(UploadReply::linkFor(client.send(warm, "ali").reply, QStringLiteral("ali")));
    }
    // Started after the warm-up, whose duration must not count towards the bounds.
    QElapsedTimer timer;
    timer.start();
    const UploadResult outcome = client.send(path, QStringLiteral("ali"));
    // Read right after send, because asking for the log and fetching the file below take time of
    // their own.
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(!watchdog.fired(), kOutlived);
    QCOMPARE(outcome.failure, why);

    const QList<QJsonObject> requests = slow.requests();
    if (keptAlive) {
        QCOMPARE(requests.size(), 2);
        // Equal ports prove that the second request really went over the kept connection; on a new
        // one the row would test nothing special.
        QCOMPARE(requests[1].value("remote_port"), requests[0].value("remote_port"));
    }
    if (why == UploadFailure::None) {
        const std::optional<QString> link = UploadReply::linkFor(outcome.reply, "ali");
        QVERIFY(link);
        QCOMPARE(slow.fetch(*link), content);
        // 1 MiB at 1400 KiB/s takes about 730 ms, well over the 400 ms asked for here.
        QVERIFY2(elapsed > 2 * limits.inactivity.count(),
            "the relay read for longer than the inactivity limit");
    } else if (why == UploadFailure::ReplyTooSlow) {
        // An end before 2 s would mean that the inactivity limit of 200 ms was still at work after
        // the body had gone.
        QVERIFY2(
            elapsed >= limits.reply.count(), "the reply bound ended it, not the inactivity limit");
    } else {
        // 200 ms and up to a second of delay make about 1.2 s, which stays below the 2 s of the
        // reply bound.
        QVERIFY2(elapsed < limits.reply.count(), "the inactivity limit ended it while sending");
    }
}

// The location is looked for through a second handle only while the name still leads to the
// file being sent: a file saved over it meanwhile (a new file renamed into place) is another.
void TestUploadClient::sameFileOfTwoHandles_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("same");
    QTest::addRow("the name opened again") << "again" << true;
    QTest::addRow("a symbolic link to it") << "link" << true;
    QTest::addRow("another file") << "other" << false;
    QTest::addRow("another file renamed over the name") << "replaced" << false;
    QTest::addRow("the file removed, the name made again") << "remade" << false;
    QTest::addRow("a handle that is not open") << "closed" << false;
}

void TestUploadClient::sameFileOfTwoHandles()
{
    QFETCH(QString, how);
    QFETCH(bool, same);
    // The row's name goes into the file name, so files left by one row do not get in the way of
    // the next.
    const QString name = QStringLiteral("identity-") + QString::fromLatin1(QTest::currentDataTag());
    QFile sent(writeFile(name, pngBytes(64)));
    // Opened before the name is tampered with: this handle keeps to the original file whatever the
    // name leads to afterwards.
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QString second = sent.fileName();
    if (how == QLatin1String("link")) {
        second = dir.filePath(name + QStringLiteral(".link"));
        QVERIFY(QFile::link(sent.fileName(), second));
    } else if (how == QLatin1String("other")) {
        // The content is the same 64 bytes, so comparing size or bytes would wrongly call the two
        // files one.
        second = writeFile(name + QStringLiteral(".other"), pngBytes(64));
    } else if (how == QLatin1String("replaced")) {
        const QString saved = writeFile(name + QStringLiteral(".new"), pngBytes(64));
        // QFile::rename does not overwrite an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(sent.fileName()));
        QVERIFY(QFile::rename(saved, sent.fileName()));
    } else if (how == QLatin1String("remade")) {
        // The open handle keeps the removed file in existence, so the new file cannot take over
        // its identity under the same name.
        QVERIFY(QFile::remove(sent.fileName()));
        QVERIFY(!writeFile(name, pngBytes(64)).isEmpty());
    }
    QFile walked(second);
    // In the "closed" row the second handle has the right name but stays unopened. That must count
    // as not the same file, since a name alone proves nothing.
    if (how != QLatin1String("closed"))
        QVERIFY(walked.open(QIODevice::ReadOnly));
    // Asked in both orders, as the answer must not depend on which handle comes first, nor on
    // which of them is closed.
    QCOMPARE(isSameFile(walked, sent), same);
    QCOMPARE(isSameFile(sent, walked), same);
}

QUORBEL_TEST_MAIN(TestUploadClient)
#include "tst_uploadclient.moc"
