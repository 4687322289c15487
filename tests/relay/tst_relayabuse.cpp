// The loopback relay under hostile and broken requests, over real HTTPS. Whatever arrives, the
// answer is a JSON object with a fitting status, the relay goes on serving, and nothing lands
// outside its data directory but <sha256>.<ext> files and the request log.
#include "support/relayprocess.h"
#include "support/testimages.h"
#include "upload/hostcatalogue.h"
#include "upload/uploadclient.h"
#include "upload/uploadreply.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kMaxBody = 64 * 1024; // the relay's limit here, so oversize bodies stay small
// Limits one transfer through curl, while kAllTransfersMs limits the whole loop in exchange(). The
// second is larger, so a stuck transfer normally ends with its own timeout result first.
constexpr int kTransferSeconds = 30;
constexpr int kAllTransfersMs = 90 * 1000;
constexpr int kMaxReplyBytes = 4 * 1024 * 1024;
// Without the leading "--" that multipart() puts before each delimiter. Request uses it as a
// default, so header and body agree unless a test changes one of them.
const QByteArray kBoundary("------------------------quorbelabuse0123");
const QByteArray kPngMagic = pngSignature();

// One HTTP request for exchange(). The defaults describe a form upload, and a test changes just
// the field it is about.
struct Request
{
    QByteArray method = "POST";
    QByteArray target = "/upload.php";
    QByteArray contentType = "multipart/form-data; boundary=" + kBoundary; // empty: none
    QByteArray body;
    // A true value with an empty body still sends "Content-Length: 0"; malformedBodies() tests
    // both forms.
    bool withBody = true; // false: neither a body nor a Content-Length
    QList<QByteArray> headers; // more header lines, e.g. "Expect: 100-continue"
    long timeoutMs = kTransferSeconds * 1000L;
};

struct Answer
{
    // Stays in place if the transfer hasn't finished when exchange() gives up, so an unfinished
    // request can't look like CURLE_OK.
    CURLcode result = CURLE_FAILED_INIT;
    long status = 0;
    QByteArray body;
    // Raw lines as curl delivers them, including the status line and the blank line that ends the
    // head.
    QList<QByteArray> headerLines;

    QJsonObject json(bool *isObject = nullptr) const
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // A body that isn't an object yields an empty QJsonObject, which looks the same as "{}";
        // the flag tells the two apart.
        if (isObject)
            *isObject = error.error == QJsonParseError::NoError && doc.isObject();
        return doc.object();
    }
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : headerLines) {
            // A status line such as "HTTP/1.1 200 OK" has no colon, gives -1 and is skipped.
            const int colon = line.indexOf(':');
            // Header names are compared without regard to case, and the first match wins.
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        // Null for a missing header. It compares equal to an empty value, so a test that expects
        // an empty QByteArray accepts an absent header.
        return QByteArray();
    }
};

struct Part
{
    // Lets the tests write parts as short brace lists. The null default for filename is what marks
    // a plain text field.
    Part(const QByteArray &name, const QByteArray &data, const QByteArray &filename = QByteArray(),
        const QByteArray &contentType = QByteArray())
        : name(name), data(data), filename(filename), contentType(contentType)
    { }
    QByteArray name;
    QByteArray data;
    QByteArray filename; // a file part when not null
    QByteArray contentType;
};

// Enough of a PNG for a check of the signature, not a picture that decodes. The tail makes
// contents differ, and with them their SHA-256 and stored name.
QByteArray pngBytes(const QByteArray &tail)
{
    return kPngMagic + QByteArray(16, '\0') + tail;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The parts in the order and shape the client sends them.
QList<Part> clientParts(const QByteArray &filename, const QByteArray &content,
    const QByteArray &apitype = "ali", const QByteArray &fileId = QByteArray())
{
    // A null fileId is built as size, underscore, name, for example "26_x.png" for 26 bytes. An
    // empty but non-null one is sent as it is. malformedBodies_data() relies on this order: index
    // 0 is fileId and index 5 the file.
    return {
        {"fileId", fileId.isNull() ? QByteArray::number(content.size()) + '_' + filename : fileId},
        {"initialPreview", "[]"}, {"initialPreviewConfig", "[]"}, {"initialPreviewThumbTags", "[]"},
        {"apitype", apitype}, {"HidoveImage", content, filename, "application/octet-stream"}};
}

// Builds the body byte by byte instead of using curl's form functions, so tests can also send
// forms that a correct client wouldn't produce.
QByteArray multipart(const QList<Part> &parts, const QByteArray &boundary = kBoundary)
{
    QByteArray out;
    for (const Part &part : parts) {
        // Names and file names go in unescaped. Quotes and line breaks in them reach the relay
        // raw, which the header injection row needs.
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + '"';
        if (!part.filename.isNull())
            out += "; filename=\"" + part.filename + '"';
        out += "\r\n";
        if (!part.contentType.isEmpty())
            out += "Content-Type: " + part.contentType + "\r\n";
        // The empty line ends the part's headers. The line break after the data belongs to the
        // next delimiter, not to the content, so it doesn't count towards the size in fileId.
        out += "\r\n" + part.data + "\r\n";
    }
    return out + "--" + boundary + "--\r\n";
}

// Pairs the body with Request's default content type, which names the same boundary.
Request uploadOf(const QList<Part> &parts)
{
    Request request;
    request.body = multipart(parts);
    return request;
}

std::size_t collectBody(char *data, std::size_t size, std::size_t count, void *answer)
{
    QByteArray &body = static_cast<Answer *>(answer)->body;
    // Returning less than was offered makes curl abort with a write error, so an endless reply
    // ends the transfer instead of filling memory.
    if (body.size() + qint64(size * count) > kMaxReplyBytes)
        return 0;
    body.append(data, int(size * count));
    return size * count;
}

// curl calls this once for each complete header line; the bytes aren't null-terminated, hence the
// explicit length.
std::size_t collectHeader(char *data, std::size_t size, std::size_t count, void *answer)
{
    static_cast<Answer *>(answer)->headerLines.append(QByteArray(data, int(size * count)));
    return size * count;
}

// Sends all requests at once, each on a connection of its own, and waits (bounded) for all.
QVector<Answer> exchange(int port, const QVector<Request> &requests)
{
    // Everything curl points into during a transfer. Each one lives on the heap behind a
    // unique_ptr, so its address stays the same while the vector grows.
    struct Transfer
    {
        Answer answer;
        CURL *easy = nullptr;
        curl_slist *headers = nullptr;
        QByteArray url;
    };
    // The relay's certificate is checked against the tests' own CA file, so verification stays on,
    // for the name localhost.
    const QByteArray caFile = QFile::encodeName(RelayProcess::certsDir() + "/ca.pem");
    std::vector<std::unique_ptr<Transfer>> transfers;
    CURLM *multi = curl_multi_init();
    for (const Request &request : requests) {
        auto t = std::make_unique<Transfer>();
        CURL *h = t->easy = curl_easy_init();
        t->url = "https://localhost:" + QByteArray::number(port) + request.target;
        curl_easy_setopt(h, CURLOPT_URL, t->url.constData());
        // Without this curl would resolve "/i/../x" to "/x" itself, and the traversal targets
        // would never reach the relay as written.
        curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // An empty string switches proxies off, including any named in the environment, so
        // requests go straight to the loopback.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Closes the connection after the transfer.
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t->answer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t->answer);
        // Leads from a completion message, which names just the curl handle, back to its Transfer.
        curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
        if (request.withBody) {
            // The size must be set before the copy. Otherwise curl takes the length with strlen
            // and cuts the body at its first zero byte, and pngBytes() contains 16 of them.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.constData());
            // Replaces just the method word; the body and its Content-Length are still sent as for
            // a POST.
            if (request.method != "POST")
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.constData());
        } else {
            // A GET is the form without a body. Another method word can be put over it, which
            // gives a POST or OPTIONS with neither body nor length.
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            if (request.method != "GET")
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.constData());
        }
        // curl's own Content-Type and Expect are left out unless the request names them.
        QList<QByteArray> lines {"Content-Type: " + request.contentType};
        // A name with nothing after the colon tells curl to leave that header out altogether.
        if (request.contentType.isEmpty())
            lines[0] = "Content-Type:";
        // Left to itself, curl may add "Expect: 100-continue" to larger bodies and wait for the
        // relay's go-ahead. The empty line stops that unless the test asks for it.
        if (!std::any_of(request.headers.begin(), request.headers.end(),
                [](const QByteArray &line) { return line.toLower().startsWith("expect:"); }))
            lines.append("Expect:");
        lines += request.headers;
        // curl_slist_append copies the text, so the lines may go out of scope; the list itself may
        // not.
        for (const QByteArray &line : qAsConst(lines))
            t->headers = curl_slist_append(t->headers, line.constData());
        // curl keeps this pointer without copying the list, so it is freed after the handle's
        // cleanup below.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);
        curl_multi_add_handle(multi, h);
        transfers.push_back(std::move(t));
    }

    QElapsedTimer timer;
    timer.start();
    int running = 0;
    // Runs at least once, then waits up to 100 ms at a time for socket activity. It ends when no
    // transfer is running or the common limit has passed.
    do {
        curl_multi_perform(multi, &running);
        if (running)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running && timer.elapsed() < kAllTransfersMs);
    int queued = 0;
    // Results are available just for finished transfers; the others keep the defaults set in
    // Answer.
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Transfer *t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        t->answer.result = message->data.result;
        // Read for failed transfers too. A timeout after the response head still reports its
        // status, which trickleSendsTheReplySlowly() checks.
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &t->answer.status);
    }

    QVector<Answer> answers;
    for (const auto &t : transfers) {
        // The order matters: a handle leaves the multi handle before it is cleaned up, and its
        // header list is freed after that.
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        // Walks the transfers in the order they were added, so answers[i] belongs to requests[i]
        // whichever finished first.
        answers.append(t->answer);
    }
    curl_multi_cleanup(multi);
    return answers;
}

// A stored name is 64 lower-case hex digits, the form sha256Hex() returns, and one of the listed
// extensions. The pattern is compiled once, on the first call.
bool isStoredName(const QString &name)
{
    static const QRegularExpression stored(
        QStringLiteral("^[0-9a-f]{64}\\.(png|jpg|gif|bmp|tiff|webp|ico|svg|svgz|xbm)$"));
    return stored.match(name).hasMatch();
}

// Hidden and System bring in dot files and broken links, which a plain listing leaves out, so
// leftovers of those kinds are noticed as well.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The cases share one relay and its data directory. Qt Test calls cleanup() after each data row,
// so damage shows up at the row that caused it, and the log and stored files grow over the run.
class TestRelayAbuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void fileNames_data();
    void fileNames();
    void clientNames_data();
    void clientNames();
    void fileIds_data();
    void fileIds();
    void contents_data();
    void contents();
    void apitypes_data();
    void apitypes();
    void malformedBodies_data();
    void malformedBodies();
    void oversizeBodies_data();
    void oversizeBodies();
    void wrongMethods_data();
    void wrongMethods();
    void imagePaths_data();
    void imagePaths();
    void concurrentClients();
    void servedHeaders_data();
    void servedHeaders();
    void loggedSizes_data();
    void loggedSizes();
    void readRateHoldsTheBody();
    void trickleSendsTheReplySlowly();

private:
    // value(0) gives a default Answer if there is none, and its result isn't CURLE_OK.
    Answer send(const Request &request) { return exchange(relay_->port(), {request}).value(0); }
    // The checks inside return from this helper alone, so a caller goes on after a failure unless
    // it asks QTest::currentTestFailed().
    void verifyAnswer(const Answer &answer, int status);

    // Declared before relay_ and therefore destroyed after it, so the directory outlives the relay
    // object.
    QTemporaryDir parent_;
    QString dataDir_;
    std::unique_ptr<RelayProcess> relay_;
    int uploads_ = 0;
};

void TestRelayAbuse::initTestCase()
{
    UploadClient::globalInit();
    QVERIFY(parent_.isValid());
    // One level below the temporary folder, so a file that lands beside the data directory is
    // still inside parent_, where cleanup() looks.
    dataDir_ = QDir(parent_.path()).filePath(QStringLiteral("data"));
    RelayProcess::Options options;
    options.dataDir = dataDir_;
    // The default form stays well below this limit, so just the oversize rows and others that add
    // bulk come near it.
    options.maxBody = kMaxBody;
    relay_ = std::make_unique<RelayProcess>(options);
    QVERIFY(relay_->start());
}

void TestRelayAbuse::cleanupTestCase()
{
    relay_.reset();
    curl_global_cleanup();
}

// After every case: a normal upload still works end to end, and the disk holds nothing else.
void TestRelayAbuse::cleanup()
{
    // Catches a case whose request was answered but ended the relay process.
    QVERIFY(relay_->isRunning());
    // The counter makes each content new, so the upload can't be satisfied by an earlier file. It
    // starts at "after case 1", which imagePaths_data() relies on.
    const QByteArray content = pngBytes("after case " + QByteArray::number(++uploads_));
    const Answer answer = send(uploadOf(clientParts("after.png", content)));
    QCOMPARE(answer.result, CURLE_OK);
    QCOMPARE(answer.status, 200L);
    const QString link = answer.json()
                             .value(QStringLiteral("data"))
                             .toObject()
                             .value(QStringLiteral("url"))
                             .toObject()
                             .value(QStringLiteral("ali"))
                             .toString();
    const QString prefix = QStringLiteral("https://localhost:%1").arg(relay_->port());
    QVERIFY2(link.startsWith(prefix + "/i/"), qPrintable(link));
    Request get;
    get.method = "GET";
    get.target = link.mid(prefix.size()).toLatin1();
    get.withBody = false;
    const Answer image = send(get);
    QCOMPARE(image.status, 200L);
    QCOMPARE(image.body, content);

    // The relay's directory must be the sole entry; anything written one level up would appear
    // here.
    QCOMPARE(entries(parent_.path()), QStringList(QStringLiteral("data")));
    for (const QString &name : entries(dataDir_)) {
        if (name == QLatin1String("requests.jsonl"))
            continue;
        QVERIFY2(isStoredName(name), qPrintable(name));
        QFile file(QDir(dataDir_).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The name has to be the hash of the content, so a half-written or overwritten file is
        // found even when its name looks right.
        QCOMPARE(QString::fromLatin1(sha256Hex(file.readAll())), name.section('.', 0, 0));
    }
    // A name or value sent must never break the log into more (or partial) lines.
    QFile log(QDir(dataDir_).filePath(QStringLiteral("requests.jsonl")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The line break at the end of the log leaves one empty piece after the split, which is
    // skipped below.
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.left(200).constData());
    }
}

void TestRelayAbuse::verifyAnswer(const Answer &answer, int status)
{
    QCOMPARE(answer.result, CURLE_OK);
    // Status and body are checked together: the "code" field must repeat the HTTP status.
    QCOMPARE(answer.status, long(status));
    bool isObject = false;
    const QJsonObject json = answer.json(&isObject);
    QVERIFY2(isObject, answer.body.left(200).constData());
    QCOMPARE(json.value(QStringLiteral("code")).toInt(), status);
    QVERIFY(json.value(QStringLiteral("msg")).isString());
    // Compares two booleans, so "success" is required with 200 and forbidden with any other
    // status.
    QCOMPARE(
        json.value(QStringLiteral("msg")).toString() == QLatin1String("success"), status == 200);
    if (status == 200)
        QVERIFY(json.value(QStringLiteral("data")).toObject().contains(QStringLiteral("url")));
}

void TestRelayAbuse::fileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    // Names with a slash, the two dot names and names with control characters are refused.
    QTest::addRow("dot dot slash") << QByteArray("../../x.png") << 400;
    QTest::addRow("absolute") << QByteArray("/tmp/x.png") << 400;
    QTest::addRow("subdirectory") << QByteArray("sub/x.png") << 400;
    QTest::addRow("dot dot") << QByteArray("..") << 400;
    QTest::addRow("dot") << QByteArray(".") << 400;
    // A letter that isn't a hex digit has to follow "\x01", or the compiler would read it as part
    // of the escape.
    QTest::addRow("control char") << QByteArray("a\x01z.png") << 400;
    QTest::addRow("tab") << QByteArray("a\tz.png") << 400;
    QTest::addRow("escape") << QByteArray("a\x1b[2Jz.png") << 400;
    QTest::addRow("delete") << QByteArray("a\x7fz.png") << 400;
    // Base names, however odd: the stored name never comes from them. A backslash is part of
    // a name on Linux, and the client sends it so.
    QTest::addRow("backslash") << QByteArray("back\\slash.png") << 200;
    QTest::addRow("dot dot backslash") << QByteArray("..\\x.png") << 200;
    QTest::addRow("drive letter") << QByteArray("C:\\x.png") << 200;
    // Percent signs count as ordinary characters in a form's file name. There is no slash in
    // "..%2f", so the upload is accepted.
    QTest::addRow("percent-encoded traversal") << QByteArray("..%2f..%2fx.png") << 200;
    QTest::addRow("hidden") << QByteArray(".x.png") << 200;
    // A cat, then a right-to-left override that makes the name show as "exe.png".
    QTest::addRow("unicode") << QByteArray("\xe7\x8c\xab \xe2\x80\xaegnp.exe") << 200;
    // 2004 bytes, beyond the 255 that common Linux file systems allow for one name. It can be
    // accepted because the file is stored under its hash.
    QTest::addRow("long") << QByteArray(2000, 'n') + ".png" << 200;
}

void TestRelayAbuse::fileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    // clientParts() derives fileId from the same name and content, so a 400 here isn't due to a
    // mismatch between them.
    verifyAnswer(send(uploadOf(clientParts(name, pngBytes("name " + name)))), status);
}

void TestRelayAbuse::clientNames_data()
{
    // These names have to exist as real files, so none contains a slash.
    QTest::addColumn<QString>("name");
    QTest::addRow("backslash") << QStringLiteral("back\\slash.png");
    QTest::addRow("backslashes around dots") << QStringLiteral("..\\x\\..png");
    QTest::addRow("quote") << QStringLiteral("say \"cheese\".png");
    QTest::addRow("blank and chinese") << QStringLiteral("猫 1.png");
}

// Whatever name our own client keeps for a file, the relay takes the upload as it sends it.
void TestRelayAbuse::clientNames()
{
    QFETCH(QString, name);
    const QByteArray content = pngBytes("client " + name.toUtf8());
    // The file lies beside the data directory, where cleanup() tolerates nothing else.
    QFile file(QDir(parent_.path()).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    UploadClient client(relay_->endpoint());
    const UploadResult outcome = client.send(file.fileName(), QStringLiteral("ali"));
    // Removed before the outcome is checked: a failing check returns at once and would leave the
    // file behind for cleanup() to report.
    QVERIFY(file.remove());
    QVERIFY(outcome.hasReply());
    const std::optional<QString> link = UploadReply::linkFor(outcome.reply, QStringLiteral("ali"));
    // If there is no link, the relay's own message explains the failure.
    QVERIFY2(link, qPrintable(outcome.reply.value(QStringLiteral("msg")).toString()));
    QCOMPARE(relay_->fetch(*link), content);
}

void TestRelayAbuse::fileIds_data()
{
    // The size that a correct fileId must start with. With an 8-byte signature it is 8 + 16 + 2 =
    // 26, so the matching row sends "26_x.png".
    const QByteArray size = QByteArray::number(pngBytes("id").size());
    QTest::addColumn<QByteArray>("fileId");
    QTest::addColumn<int>("status");
    QTest::addRow("traversal after size") << size + "_../../x.png" << 400;
    QTest::addRow("absolute after size") << size + "_/etc/passwd" << 400;
    QTest::addRow("traversal before size") << "../../" + size + "_x.png" << 400;
    // Size and name are each held against the file part: this row has the right size with another
    // name, the next one the right name with another size.
    QTest::addRow("other name") << size + "_y.png" << 400;
    QTest::addRow("wrong size") << QByteArray("1_x.png") << 400;
    // More than 64 bits can hold, so a conversion that wraps or stops at a maximum must not
    // produce a match.
    QTest::addRow("huge size") << QByteArray("99999999999999999999999_x.png") << 400;
    QTest::addRow("negative size") << "-" + size + "_x.png" << 400;
    QTest::addRow("no size") << QByteArray("_x.png") << 400;
    // Not null, so clientParts() sends it as it stands instead of building a valid one.
    QTest::addRow("empty") << QByteArray("") << 400;
    QTest::addRow("matching") << size + "_x.png" << 200;
}

void TestRelayAbuse::fileIds()
{
    QFETCH(QByteArray, fileId);
    QFETCH(int, status);
    verifyAnswer(send(uploadOf(clientParts("x.png", pngBytes("id"), "ali", fileId))), status);
}

void TestRelayAbuse::contents_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    // The type is decided by the bytes, not by the name: each row is sent as x.png.
    QTest::addRow("text") << QByteArray("just text, named .png") << 415;
    QTest::addRow("empty") << QByteArray() << 415;
    QTest::addRow("html") << QByteArray("<html><script>alert(1)</script></html>") << 415;
    // The literal is split because the 'E' would otherwise be read as a hex digit of the escape.
    // The length is given because of the zero bytes: 4 + 3 + 5 = 12.
    QTest::addRow("executable") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01\0\0\0\0\0",
        12) << 415;
    QTest::addRow("cut magic") << kPngMagic.left(4) << 415;
    // The signature alone is enough: an upload isn't required to decode as an image.
    QTest::addRow("magic only") << kPngMagic << 200;
}

void TestRelayAbuse::contents()
{
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    verifyAnswer(send(uploadOf(clientParts("x.png", content))), status);
}

void TestRelayAbuse::apitypes_data()
{
    QTest::addColumn<QByteArray>("apitype");
    QTest::addColumn<int>("status");
    // Each code the client's catalogue knows must be accepted, so a host added there but unknown
    // to the relay fails here.
    for (const QString &code : HostCatalogue::codes())
        QTest::addRow("%s", qPrintable(code)) << code.toUtf8() << 200;
    QTest::addRow("unknown") << QByteArray("nope") << 400;
    QTest::addRow("empty") << QByteArray("") << 400;
    QTest::addRow("other case") << QByteArray("ALI") << 400;
    QTest::addRow("trailing blank") << QByteArray("ali ") << 400;
    // The length 5 keeps the zero byte and the 'x'. Without it the value would end at "ali", which
    // is valid and would be answered with 200.
    QTest::addRow("embedded NUL") << QByteArray("ali\0x", 5) << 400;
    QTest::addRow("traversal") << QByteArray("../ali") << 400;
}

void TestRelayAbuse::apitypes()
{
    QFETCH(QByteArray, apitype);
    QFETCH(int, status);
    verifyAnswer(send(uploadOf(clientParts("x.png", pngBytes("api " + apitype), apitype))), status);
}

void TestRelayAbuse::malformedBodies_data()
{
    const QList<Part> parts = clientParts("x.png", pngBytes("malformed"));
    const QByteArray whole = multipart(parts);
    // Copies the parts and drops those with the given name, leaving the shared list complete for
    // the other rows.
    auto without = [&](const QByteArray &name) {
        QList<Part> out = parts;
        out.erase(
            std::remove_if(out.begin(), out.end(), [&](const Part &p) { return p.name == name; }),
            out.end());
        return out;
    };

    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<int>("status");
    const QByteArray form = "multipart/form-data; boundary=" + kBoundary;
    QTest::addRow("no boundary") << QByteArray("multipart/form-data") << whole << true << 400;
    // The body is intact; just the header names a boundary that doesn't occur in it.
    QTest::addRow("wrong boundary")
        << QByteArray("multipart/form-data; boundary=other") << whole << true << 400;
    // Cuts inside the image data. In a standard signature seven bytes run from the 'P' to its end,
    // so eight keep it whole plus one zero byte, and the 400 isn't about the file type.
    QTest::addRow("truncated in file")
        << form << whole.left(whole.indexOf("PNG") + 8) << true << 400;
    // All parts are complete and just the last delimiter is missing, so an upload that broke off
    // there must not pass as finished.
    QTest::addRow("no closing delimiter")
        << form << whole.left(whole.lastIndexOf("--" + kBoundary + "--")) << true << 400;
    QTest::addRow("header without end")
        << form << "--" + kBoundary + "\r\nContent-Dispo" << true << 400;
    QTest::addRow("only the closing delimiter") << form << "--" + kBoundary + "--\r\n"
                                                << true << 400;
    // Sends a length of zero, while the next row sends no length at all.
    QTest::addRow("empty body") << form << QByteArray() << true << 400;
    QTest::addRow("no body") << form << QByteArray() << false << 400;
    QTest::addRow("not multipart")
        << QByteArray("application/octet-stream") << whole << true << 400;
    QTest::addRow("no content type") << QByteArray() << whole << true << 400;
    // The copy is needed because << appends to the list it is called on. The repeated value is the
    // same as the first, and the form is still refused.
    QTest::addRow("duplicate part")
        << form << multipart(QList<Part>(parts) << Part {"apitype", "ali"}) << true << 400;
    QTest::addRow("duplicate file part")
        << form
        << multipart(QList<Part>(parts)
               << Part {"HidoveImage", pngBytes("2"), "y.png", "application/octet-stream"})
        << true << 400;
    QTest::addRow("missing fileId") << form << multipart(without("fileId")) << true << 400;
    QTest::addRow("missing file") << form << multipart(without("HidoveImage")) << true << 400;
    QTest::addRow("unknown part") << form << multipart(QList<Part>(parts) << Part {"extra", "1"})
                                  << true << 400;
    QTest::addRow("part without name")
        << form << multipart(QList<Part>(parts) << Part {"", "1"}) << true << 400;
    // A field that should be text arrives with a file name, which makes it a file part although
    // its value is correct.
    QList<Part> textAsFile = parts;
    textAsFile[0].filename = "id.txt";
    QTest::addRow("text part as file") << form << multipart(textAsFile) << true << 400;
    QList<Part> broken = parts;
    // The quote closes the file name early, and the line breaks after it start a header and a
    // content of the sender's choosing.
    broken[5].filename = "x.png\"\r\nContent-Type: text/html\r\n\r\n<html>";
    QTest::addRow("header injection in file name") << form << multipart(broken) << true << 400;
}

void TestRelayAbuse::malformedBodies()
{
    Request request;
    QFETCH(int, status);
    QFETCH(bool, withBody);
    request.withBody = withBody;
    QFETCH(QByteArray, contentType);
    request.contentType = contentType;
    QFETCH(QByteArray, body);
    request.body = body;
    verifyAnswer(send(request), status);
}

void TestRelayAbuse::oversizeBodies_data()
{
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("fileBytes");
    // The declared length alone gives it away: twice the limit before any file byte is read.
    QTest::addRow("content length") << QList<QByteArray>() << int(kMaxBody) * 2;
    // The file content is the limit plus pngBytes()'s own bytes, and the form around it adds a
    // little more, so this is the row closest to the limit.
    QTest::addRow("content length, just over") << QList<QByteArray>() << int(kMaxBody);
    // The client holds the body back until it is told to go on, so the refusal may come before any
    // of it is sent.
    QTest::addRow("expect 100-continue")
        << QList<QByteArray> {"Expect: 100-continue"} << int(kMaxBody) * 16;
    // No length is declared, so the size shows only as the chunks arrive.
    QTest::addRow("chunked") << QList<QByteArray> {"Transfer-Encoding: chunked"}
                             << int(kMaxBody) * 2;
}

void TestRelayAbuse::oversizeBodies()
{
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, fileBytes);
    const QByteArray content = pngBytes(QByteArray(fileBytes, 'z'));
    Request request = uploadOf(clientParts("big.png", content));
    request.headers = headers;
    // Guards the test itself: if the limit were raised past a row's size, that row would fail here
    // instead of expecting a wrong 413.
    QVERIFY(request.body.size() > kMaxBody);
    // Also requires CURLE_OK, so the relay can't just drop the connection on a client that is
    // still sending.
    verifyAnswer(send(request), 413);
}

void TestRelayAbuse::wrongMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<int>("status");
    // Expected value of the Allow header; empty where the answer is a 404.
    QTest::addColumn<QByteArray>("allow");
    QTest::addRow("GET upload") << QByteArray("GET") << QByteArray("/upload.php") << false << 405
                                << QByteArray("POST");
    QTest::addRow("OPTIONS upload")
        << QByteArray("OPTIONS") << QByteArray("/upload.php") << false << 405 << QByteArray("POST");
    for (const char *method : {"PUT", "PATCH", "DELETE"}) {
        QTest::addRow("%s upload", method)
            << QByteArray(method) << QByteArray("/upload.php") << true << 405 << QByteArray("POST");
        // No image has this name, yet 405 is expected and not 404: the method is judged before the
        // name is looked up.
        QTest::addRow("%s image", method) << QByteArray(method) << QByteArray("/i/x.png") << true
                                          << 405 << QByteArray("GET, HEAD");
    }
    QTest::addRow("POST image") << QByteArray("POST") << QByteArray("/i/x.png") << true << 405
                                << QByteArray("GET, HEAD");
    // Sent unresolved because of CURLOPT_PATH_AS_IS. The start of the path matches the upload
    // address, but the whole path has to.
    QTest::addRow("POST elsewhere")
        << QByteArray("POST") << QByteArray("/upload.php/../x") << true << 404 << QByteArray();
    QTest::addRow("POST upload, other case")
        << QByteArray("POST") << QByteArray("/upload.PHP") << true << 404 << QByteArray();
}

void TestRelayAbuse::wrongMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(bool, withBody);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    // The form is valid, so the method or the target is the sole reason for a refusal.
    Request request = uploadOf(clientParts("x.png", pngBytes("method")));
    request.method = method;
    request.target = target;
    request.withBody = withBody;
    const Answer answer = send(request);
    verifyAnswer(answer, status);
    QCOMPARE(answer.header("Allow"), allow);
}

void TestRelayAbuse::imagePaths_data()
{
    // The first file cleanup() stored, to aim traversals from and past.
    const QByteArray stored = sha256Hex(pngBytes("after case 1")) + ".png";
    QTest::addColumn<QByteArray>("target");
    QTest::addRow("dot dot") << QByteArray("/i/../../etc/passwd");
    QTest::addRow("dot dot to log") << QByteArray("/i/../requests.jsonl");
    QTest::addRow("log by name") << QByteArray("/i/requests.jsonl");
    QTest::addRow("encoded slash") << QByteArray("/i/..%2f..%2fetc%2fpasswd");
    QTest::addRow("encoded dots") << QByteArray("/i/%2e%2e/%2e%2e/etc/passwd");
    QTest::addRow("encoded all") << QByteArray("/i/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd");
    QTest::addRow("encoded backslash") << QByteArray("/i/..%5c..%5cetc%5cpasswd");
    // "%25" is an encoded percent sign: decoding once gives "%2e%2e%2f", and just a second
    // decoding would turn that into "../".
    QTest::addRow("double encoded") << QByteArray("/i/%252e%252e%252fetc%252fpasswd");
    // C0 AE is a forbidden two-byte spelling of '.', which a lenient UTF-8 decoder would accept.
    QTest::addRow("overlong utf-8 dot") << QByteArray("/i/%c0%ae%c0%ae/etc/passwd");
    QTest::addRow("absolute") << QByteArray("/i//etc/passwd");
    QTest::addRow("stored then up") << "/i/" + stored + "/../../requests.jsonl";
    // Code that stops at a zero byte would see the stored file's name and serve it.
    QTest::addRow("stored with NUL") << "/i/" + stored + "%00.txt";
    // Stored names are lower case, so the same hash in capitals is a different name and must not
    // be found.
    QTest::addRow("upper case hash") << "/i/" + stored.toUpper();
    QTest::addRow("temporary file") << QByteArray("/i/.upload-AAAAAA.part");
    QTest::addRow("no name") << QByteArray("/i/");
    QTest::addRow("root traversal") << QByteArray("/../../etc/passwd");
}

void TestRelayAbuse::imagePaths()
{
    QFETCH(QByteArray, target);
    Request request;
    request.method = "GET";
    request.target = target;
    request.withBody = false;
    const Answer answer = send(request);
    // A path the server will not even route is a 400, a name it does not serve a 404.
    QVERIFY2(
        answer.status == 400 || answer.status == 404, QByteArray::number(qint64(answer.status)));
    // Passing the status received back in leaves the choice between 400 and 404 open but still
    // checks the JSON body against it.
    verifyAnswer(answer, int(answer.status));
    // Looks for the usual start of /etc/passwd, so file contents inside an error message would be
    // noticed too.
    QVERIFY(!answer.body.contains("root:"));
    QVERIFY(!answer.body.contains("\"method\""));
}

// Many clients at once, good and bad mixed: each gets its own answer, each good file is stored
// once and served back.
void TestRelayAbuse::concurrentClients()
{
    constexpr int kClients = 32;
    // The shared relay has already logged earlier cases, so the final check counts from here.
    const int logged = relay_->requests().size();
    QVector<Request> requests;
    QVector<QByteArray> contents;
    QVector<int> statuses;
    for (int i = 0; i < kClients; ++i) {
        const QByteArray content = pngBytes("concurrent " + QByteArray::number(i));
        contents.append(content);
        // Out of every four clients one sends a bad name, one sends no image and two are good,
        // with different hosts. With 32 clients that makes 8 of each and 16 images to fetch.
        switch (i % 4) {
        case 0:
            requests.append(uploadOf(clientParts("../../c.png", content)));
            statuses.append(400);
            break;
        case 1:
            requests.append(uploadOf(clientParts("c.png", "not an image")));
            statuses.append(415);
            break;
        default:
            requests.append(uploadOf(clientParts("c.png", content, i % 4 == 2 ? "ali" : "niupic")));
            statuses.append(200);
        }
    }
    const QVector<Answer> answers = exchange(relay_->port(), requests);
    QCOMPARE(answers.size(), kClients);

    QVector<Request> gets;
    QVector<QByteArray> expected;
    for (int i = 0; i < kClients; ++i) {
        verifyAnswer(answers[i], statuses[i]);
        // Stops at the first bad answer; reading a link from it would just add misleading
        // failures.
        if (QTest::currentTestFailed())
            return;
        if (statuses[i] != 200)
            continue;
        const QJsonObject url = answers[i].json().value("data").toObject().value("url").toObject();
        const QString link = url.value(i % 4 == 2 ? "ali" : "niupic").toString();
        // The hash of this client's own content must be in its link, so answers swapped between
        // connections are detected.
        QVERIFY2(link.endsWith("/i/" + sha256Hex(contents[i]) + ".png"), qPrintable(link));
        Request get;
        get.method = "GET";
        get.target = QUrl(link).path().toLatin1();
        get.withBody = false;
        gets.append(get);
        expected.append(contents[i]);
    }
    const QVector<Answer> images = exchange(relay_->port(), gets);
    for (int i = 0; i < images.size(); ++i) {
        QCOMPARE(images[i].status, 200L);
        QCOMPARE(images[i].body, expected[i]);
    }
    // One log record for each upload, refused ones included; the image requests add none.
    QCOMPARE(relay_->requests().size(), logged + kClients);
}

void TestRelayAbuse::servedHeaders_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("policy");
    QTest::addRow("png") << pngBytes("served") << QByteArray("image/png") << QByteArray();
    // Opened directly, a stored SVG's script must not run with the relay's origin.
    QTest::addRow("svg with script")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>")
        << QByteArray("image/svg+xml") << QByteArray("sandbox");
}

// A stored image is served as its own type only: the browser may not guess another.
void TestRelayAbuse::servedHeaders()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, policy);
    // The name has no extension, so the type and the stored extension have to come from the
    // content.
    const Answer upload = send(uploadOf(clientParts("served", content)));
    verifyAnswer(upload, 200);
    const QString link
        = upload.json().value("data").toObject().value("url").toObject().value("ali").toString();
    Request get;
    get.method = "GET";
    get.target = QUrl(link).path().toLatin1();
    get.withBody = false;
    const Answer image = send(get);
    QCOMPARE(image.status, 200L);
    QCOMPARE(image.body, content);
    QCOMPARE(image.header("Content-Type"), type);
    QCOMPARE(image.header("X-Content-Type-Options"), QByteArray("nosniff"));
    // For the PNG row the expected value is empty, which a missing header satisfies.
    QCOMPARE(image.header("Content-Security-Policy"), policy);
}

void TestRelayAbuse::loggedSizes_data()
{
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<bool>("declared");
    QTest::addRow("content length") << QList<QByteArray>() << true;
    QTest::addRow("chunked") << QList<QByteArray> {"Transfer-Encoding: chunked"} << false;
}

// The log holds what the client declared beside what arrived, for tests of the client to
// compare.
void TestRelayAbuse::loggedSizes()
{
    QFETCH(QList<QByteArray>, headers);
    QFETCH(bool, declared);
    const QByteArray content = pngBytes(QByteArray(5000, 'L'));
    Request request = uploadOf(clientParts("sizes.png", content));
    // With the chunked header curl sends no Content-Length, which is the difference between the
    // two rows.
    request.headers = headers;
    verifyAnswer(send(request), 200);
    // send() has returned, so the newest record is the one for this request.
    const QJsonObject record = relay_->requests().last();
    // JSON numbers are doubles in Qt, and sizes of this order are represented exactly.
    QCOMPARE(record.value("fileBytes").toDouble(), double(content.size()));
    if (declared) {
        QCOMPARE(record.value("contentLength").toDouble(), double(request.body.size()));
        QCOMPARE(record.value("bodyBytes").toDouble(), double(request.body.size()));
    } else {
        // Without a declared length there is nothing to hold the body against.
        QVERIFY(record.value("contentLength").isNull());
        // isNull() is false for a missing key, so the log must carry both fields with an explicit
        // null.
        QVERIFY(record.value("bodyBytes").isNull());
    }
}

// --read-rate: the body cannot arrive faster than the rate allows, and still arrives whole.
void TestRelayAbuse::readRateHoldsTheBody()
{
    constexpr qint64 kRate = 200 * 1024;
    // A relay of its own, without the small body limit of the shared one, which this content of
    // more than 400 KiB would exceed.
    RelayProcess::Options options;
    options.readRate = kRate;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray content = pngBytes(QByteArray(400 * 1024, 'r'));
    QElapsedTimer timer;
    timer.start();
    const Answer answer = exchange(slow.port(), {uploadOf(clientParts("slow.png", content))})[0];
    // 409624 bytes at 204800 bytes a second take 2000 ms; with 100 ms of tolerance the upload must
    // last at least 1900 ms. The bytes of the form around the file are left out, which keeps the
    // bound on the low side.
    const qint64 took = timer.elapsed();
    verifyAnswer(answer, 200);
    // A lower bound only: the relay waits for the rate; nothing bounds how much longer it takes.
    QVERIFY2(took >= content.size() * 1000 / kRate - 100, qPrintable(QString::number(took)));
    // Equal values show that the slowed body arrived complete.
    const QJsonObject record = slow.requests().last();
    QCOMPARE(record.value("bodyBytes").toDouble(), record.value("contentLength").toDouble());
    QCOMPARE(record.value("fileBytes").toDouble(), double(content.size()));
}

// --misbehave trickle: a valid success reply, of which only a few bytes arrive in a second or so.
void TestRelayAbuse::trickleSendsTheReplySlowly()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("trickle");
    RelayProcess trickling(options);
    QVERIFY(trickling.start());
    const QByteArray content = pngBytes("trickled");
    Request request = uploadOf(clientParts("t.png", content));
    // Shorter than the trickled reply needs, so the timeout is the expected end of this transfer.
    request.timeoutMs = 1500;
    const Answer answer = exchange(trickling.port(), {request})[0];
    QCOMPARE(answer.result, CURLE_OPERATION_TIMEDOUT);
    // The response head arrived before the timeout, so the status is known even though the
    // transfer failed.
    QCOMPARE(answer.status, 200L);
    const QJsonObject record = trickling.requests().value(0);
    // Rebuilds the full reply from the log in compact form, to compare it with the length
    // announced and the bytes received.
    const QByteArray whole
        = QJsonDocument(record.value("reply").toObject()).toJson(QJsonDocument::Compact);
    QVERIFY(whole.contains(sha256Hex(content)));
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(whole.size()));
    // At least one byte and at most six: the reply has begun but is far from complete. The next
    // check shows these bytes are the true start of it.
    QVERIFY2(!answer.body.isEmpty() && answer.body.size() <= 6, answer.body.constData());
    QVERIFY(whole.startsWith(answer.body));
}

QTEST_GUILESS_MAIN(TestRelayAbuse)
#include "tst_relayabuse.moc"
