// The host catalogue, get_size, the reply reading rule and the job queue.
#include "upload/get_size.h"
#include "upload/hostcatalogue.h"
#include "upload/jobqueue.h"
#include "upload/progressthrottle.h"
#include "upload/proxyenvironment.h"
#include "upload/uploadreply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Checks the upload helpers without any relay: host labels, file ids, replies, failure texts,
// progress, proxy settings and the job queue. A slot ending in _data fills a table, and Qt Test
// then runs the slot of the same name once per row, where QFETCH picks the columns up by name.
// Reply bodies go through parse and then read, and linkFor has to agree with read. State outlives
// a test in two places: the proxy variables of the process, which proxyChoice sets and clears
// again, and the shared queue behind qurl().
class TestUploadBasics : public QObject
{
    Q_OBJECT

private slots:
    void catalogueLabelsInOrder();
    void catalogueCodes_data();
    void catalogueCodes();

    void getSize_data();
    void getSize();

    void parse_data();
    void parse();
    void readingRule_data();
    void readingRule();
    void refusalTexts_data();
    void refusalTexts();
    void progressThrottle();
    void noProxy_data();
    void noProxy();
    void proxyChoice_data();
    void proxyChoice();

    void queueIsFifoAndBounded();
    void queueTakeWaitsForPut();
    void queuePutWaitsForRoom();
    void sharedQueueStartsEmpty();
};

void TestUploadBasics::catalogueLabelsInOrder()
{
    // The lists are compared position by position, so reordering the catalogue fails here just as
    // a missing label does.
    QCOMPARE(HostCatalogue::labels(),
        QStringList({"阿里", "搜狗", "小米", "百度", "苏宁", "网易", "头条", "牛图"}));
}

void TestUploadBasics::catalogueCodes_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("code");
    QTest::addRow("ali") << "阿里"
                         << "ali";
    QTest::addRow("sogou") << "搜狗"
                           << "SouGou";
    QTest::addRow("xiaomi") << "小米"
                            << "xiaomi";
    // The codes mix upper and lower case, and replies are later searched by exactly this spelling,
    // so BaiDu must not become baidu.
    QTest::addRow("baidu") << "百度"
                           << "BaiDu";
    QTest::addRow("suning") << "苏宁"
                            << "SuNing";
    QTest::addRow("netease") << "网易"
                             << "Neteasy";
    QTest::addRow("toutiao") << "头条"
                             << "toutiao";
    QTest::addRow("niupic") << "牛图"
                            << "niupic";
    // Labels are matched as they stand: one leading blank is enough to get the empty code that an
    // unknown label gets.
    QTest::addRow("blank around") << " 阿里"
                                  << "";
    QTest::addRow("unknown") << "腾讯"
                             << "";
    QTest::addRow("empty") << ""
                           << "";
}

void TestUploadBasics::catalogueCodes()
{
    QFETCH(QString, label);
    QFETCH(QString, code);
    QCOMPARE(HostCatalogue::codeOf(label), code);
}

// The expected id is the size in bytes, an underscore and the base name: 512 bytes in "cat 1.png"
// give "512_cat 1.png". Blanks and Chinese characters go into it unchanged.
void TestUploadBasics::getSize_data()
{
    QTest::addColumn<QString>("name"); // made in a temporary folder
    QTest::addColumn<int>("bytes"); // -1: no file is made
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("fileId");
    QTest::addRow("blank in name") << "cat 1.png" << 512 << "cat 1.png"
                                   << "512_cat 1.png";
    // Size 0 belongs to a file that exists; it has to stay distinct from the -1 of a missing one.
    QTest::addRow("empty file") << "empty.png" << 0 << "empty.png"
                                << "0_empty.png";
    QTest::addRow("chinese name") << "猫 图.jpg" << 3 << "猫 图.jpg"
                                  << "3_猫 图.jpg";
    // A missing file still yields a base name and an id, with -1 as the size, so a caller has to
    // look at the size to notice it.
    QTest::addRow("missing file") << "gone.png" << -1 << "gone.png"
                                  << "-1_gone.png";
#ifdef Q_OS_WIN
    // The backslash ends the folder part here, so the name checked is what follows it. The folder
    // sub does not exist, hence no file is made.
    QTest::addRow("backslash separates") << "sub\\slash.png" << -1 << "slash.png"
                                         << "-1_slash.png";
#else
    // A backslash is part of a file name here, not a separator.
    QTest::addRow("backslash in name") << "back\\slash.png" << 5 << "back\\slash.png"
                                       << "5_back\\slash.png";
    // The name is two backslashes and ".png". Cutting at a backslash would leave ".png" as the
    // base name.
    QTest::addRow("only backslashes") << "\\\\.png" << 1 << "\\\\.png"
                                      << "1_\\\\.png";
    // Cutting at the last backslash would leave nothing at all as the base name.
    QTest::addRow("trailing backslash") << "a.png\\" << 2 << "a.png\\"
                                        << "2_a.png\\";
#endif
}

void TestUploadBasics::getSize()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QFETCH(QString, baseName);
    QFETCH(QString, fileId);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // Zero bytes still creates a file; a negative count skips the creation.
    if (bytes >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of this block, which writes out buffered bytes. Were it still
        // open in get_size, the size found could be too small.
        file.write(QByteArray(bytes, 'x'));
    }
    const FileSize info = get_size(path);
    QCOMPARE(info.fileId, fileId);
    QCOMPARE(info.baseName, baseName);
    // Both sides of QCOMPARE must have the same type, so the int column is widened to match the
    // size.
    QCOMPARE(info.size, qint64(bytes));
}

// Success is judged by a result that is not empty, so the accepted row needs an object with at
// least one member.
void TestUploadBasics::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isObject");
    QTest::addRow("object") << QByteArray(R"({"msg":"success"})") << true;
    QTest::addRow("array") << QByteArray("[1,2]") << false;
    // Valid JSON on its own is not enough: a bare string or an array is rejected like broken text.
    QTest::addRow("string") << QByteArray(R"("success")") << false;
    QTest::addRow("html") << QByteArray("<html><body>Bad Gateway</body></html>") << false;
    QTest::addRow("truncated") << QByteArray(R"({"msg":"success","data":{"url")") << false;
    QTest::addRow("empty") << QByteArray() << false;
}

void TestUploadBasics::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, isObject);
    QCOMPARE(!UploadReply::parse(body).isEmpty(), isObject);
}

// The rows walk down the reply: first msg, then data, url and the member named by the code, and
// last the form of the link. The first level that fails decides the failure expected.
void TestUploadBasics::readingRule_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("link"); // null: a refusal
    QTest::addColumn<UploadFailure>("refusal");
    QTest::addColumn<QString>("relayMessage");

    // A null string marks a refusal in the link column. In the message column it simply means no
    // text, since null and empty strings compare equal.
    const QString none;
    const UploadFailure ok = UploadFailure::None;
    const UploadFailure refused = UploadFailure::Refused;
    const UploadFailure noLink = UploadFailure::NoLink;
    QTest::addRow("success") << QByteArray(
        R"({"msg":"success","data":{"url":{"ali":"https://i/a.png"}}})")
                             << "ali"
                             << "https://i/a.png" << ok << none;
    QTest::addRow("code picks its link") << QByteArray(
        R"({"msg":"success","data":{"url":{"ali":"https://a/","BaiDu":"https://b/"}}})")
                                         << "BaiDu"
                                         << "https://b/" << ok << none;
    QTest::addRow("extra members")
        << QByteArray(R"({"code":200,"msg":"success","x":[1],"data":{"y":null,)"
                      R"("url":{"ali":"http://l/x.png","z":{}}}})")
        << "ali"
        << "http://l/x.png" << ok << none;
    // The comparison with "success" is exact, and the valid link further down does not rescue the
    // reply. The text that failed is passed on as the relay message.
    QTest::addRow("msg case differs")
        << QByteArray(R"({"msg":"Success","data":{"url":{"ali":"https://l/"}}})") << "ali" << none
        << refused << "Success";
    QTest::addRow("msg other text")
        << QByteArray(R"({"msg":"refused","data":{"url":{"ali":"https://l/"}}})") << "ali" << none
        << refused << "refused";
    QTest::addRow("msg with blank")
        << QByteArray(R"({"msg":"success ","data":{"url":{"ali":"https://l/"}}})") << "ali" << none
        << refused << "success ";
    // A number in msg is a refusal too, but leaves no text to pass on.
    QTest::addRow("msg not text") << QByteArray(R"({"msg":1,"data":{"url":{"ali":"https://l/"}}})")
                                  << "ali" << none << refused << none;
    QTest::addRow("no msg") << QByteArray(R"({"data":{"url":{"ali":"https://l/"}}})") << "ali"
                            << none << refused << none;
    // From here msg is right, so whatever is absent or of the wrong type below it counts as NoLink
    // and no longer as Refused.
    QTest::addRow("no data") << QByteArray(R"({"msg":"success"})") << "ali" << none << noLink
                             << none;
    QTest::addRow("data not object")
        << QByteArray(R"({"msg":"success","data":"x"})") << "ali" << none << noLink << none;
    QTest::addRow("url missing") << QByteArray(R"({"msg":"success","data":{}})") << "ali" << none
                                 << noLink << none;
    QTest::addRow("url null") << QByteArray(R"({"msg":"success","data":{"url":null}})") << "ali"
                              << none << noLink << none;
    QTest::addRow("url empty") << QByteArray(R"({"msg":"success","data":{"url":{}}})") << "ali"
                               << none << noLink << none;
    QTest::addRow("url not object")
        << QByteArray(R"({"msg":"success","data":{"url":"https://l/"}})") << "ali" << none << noLink
        << none;
    // A success that leaves the user without a link is no success.
    QTest::addRow("no link under the code")
        << QByteArray(R"({"msg":"success","data":{"url":{"BaiDu":"https://b/"}}})") << "ali" << none
        << noLink << none;
    QTest::addRow("link not text") << QByteArray(R"({"msg":"success","data":{"url":{"ali":42}}})")
                                   << "ali" << none << noLink << none;
    // The code is looked up with its case: "baidu" in the reply does not answer for "BaiDu".
    QTest::addRow("code case differs")
        << QByteArray(R"({"msg":"success","data":{"url":{"baidu":"https://b/"}}})") << "BaiDu"
        << none << noLink << none;
    // An empty body parses to an empty result, which has no msg. That makes it Refused, not
    // NoLink.
    QTest::addRow("no reply") << QByteArray() << "ali" << none << refused << none;

    // What counts as a link: trimmed, an absolute http(s) URL with a host, at most 8 KiB.
    auto linkRow = [](const char *name, const QString &value, const QString &link) {
        // Building the body through QJsonDocument escapes tabs and line breaks in the value.
        // Pasted in raw, they would make the JSON itself invalid and the row would test the parser
        // instead.
        const QByteArray body
            = QJsonDocument(QJsonObject {{"msg", "success"},
                                {"data", QJsonObject {{"url", QJsonObject {{"ali", value}}}}}})
                  .toJson(QJsonDocument::Compact);
        // addRow takes a printf format, so the name goes in through "%s". The failure follows from
        // the link: null expects BadLink, anything else None.
        QTest::addRow("%s", name) << body << "ali" << link
                                  << (link.isNull() ? UploadFailure::BadLink : UploadFailure::None)
                                  << QString();
    };
    const QString host = QStringLiteral("https://h.example/");
    // Text that is present but unusable is BadLink, whereas the number 42 above counted as NoLink.
    linkRow("link empty text", QString(), none);
    linkRow("link blank", QStringLiteral("   "), none);
    linkRow("link only white space", QStringLiteral("\t\r\n "), none);
    linkRow("javascript link", QStringLiteral("javascript:alert(1)"), none);
    linkRow("file link", QStringLiteral("file:///etc/passwd"), none);
    linkRow("relative link", QStringLiteral("/i/a.png"), none);
    // Three slashes leave the host empty and make /a.png the path.
    linkRow("no host", QStringLiteral("https:///a.png"), none);
    linkRow("other scheme", QStringLiteral("ftp://h.example/a.png"), none);
    // The host part has 18 characters, so 8174 letters fill it up to exactly 8192, the longest
    // link accepted. One more letter in the next row is refused.
    linkRow("8 KiB", host + QString(8192 - host.size(), QLatin1Char('a')),
        host + QString(8192 - host.size(), QLatin1Char('a')));
    linkRow("8 KiB + 1", host + QString(8193 - host.size(), QLatin1Char('a')), none);
    linkRow("900 KB", host + QString(900 * 1000, QLatin1Char('a')), none);
    // The blanks and the line break around the value must be gone from the link that is handed
    // out.
    linkRow("surrounded by blanks", QStringLiteral("  https://h.example/a.png \n"),
        QStringLiteral("https://h.example/a.png"));
    // The scheme is recognised in either case, but the link comes back as written, not in lower
    // case.
    linkRow("upper-case scheme", QStringLiteral("HTTP://h.example/a.png"),
        QStringLiteral("HTTP://h.example/a.png"));
}

void TestUploadBasics::readingRule()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, link);
    QFETCH(UploadFailure, refusal);
    QFETCH(QString, relayMessage);
    const UploadResult reading = UploadReply::read(UploadReply::parse(body), code);
    // The link is optional. Its presence is compared first, because QCOMPARE leaves the function
    // on a mismatch, and it is dereferenced only if it is there.
    QCOMPARE(reading.link.has_value(), !link.isNull());
    if (reading.link)
        QCOMPARE(*reading.link, link);
    QCOMPARE(reading.failure, refusal);
    QCOMPARE(reading.relayMessage, relayMessage);
    // linkFor is a second way to the same answer and must not drift from read, neither in the link
    // nor in its absence.
    QCOMPARE(UploadReply::linkFor(UploadReply::parse(body), code), reading.link);
}

// The relay's own message matters for Refused; the rows for other failures leave it empty and
// expect a fixed sentence in both languages.
void TestUploadBasics::refusalTexts_data()
{
    QTest::addColumn<UploadFailure>("failure");
    QTest::addColumn<QString>("relayMessage");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::addRow("relay message") << UploadFailure::Refused << "文件太大"
                                   << "文件太大"
                                   << "relay refused: 文件太大";
    // The cut applies to the message before the English prefix is put in front: 15 characters of
    // prefix and 200 of message make 215.
    QTest::addRow("long relay message cut to 200")
        << UploadFailure::Refused << QString(300, QLatin1Char('m'))
        << QString(200, QLatin1Char('m'))
        << QStringLiteral("relay refused: ") + QString(200, QLatin1Char('m'));
    // An empty message must not leave a bare "relay refused: ", so a complete sentence takes its
    // place.
    QTest::addRow("refusal without a message") << UploadFailure::Refused << ""
                                               << "中继拒绝了上传"
                                               << "the relay refused the upload";
    QTest::addRow("no link") << UploadFailure::NoLink << ""
                             << "中继没有给出链接"
                             << "the relay gave no link";
    QTest::addRow("bad link") << UploadFailure::BadLink << ""
                              << "中继给出的链接无效"
                              << "the relay gave an invalid link";
    // The figures in this and the next two rows are part of the expected wording, so changing them
    // in the texts means changing them here.
    QTest::addRow("inactivity while sending") << UploadFailure::Stalled << ""
                                              << "发送时 30 秒没有进展"
                                              << "no progress for 30 s while sending";
    QTest::addRow("send rate") << UploadFailure::SendTooSlow << ""
                               << "上传太慢: 30 秒内平均不到 1 KiB/s"
                               << "upload too slow: under 1 KiB/s over 30 s";
    QTest::addRow("reply bound") << UploadFailure::ReplyTooSlow << ""
                                 << "60 秒内没有收到完整回复"
                                 << "no complete reply within 60 s";
    QTest::addRow("proxy") << UploadFailure::ProxyUnreachable << ""
                           << "无法连接代理"
                           << "cannot reach proxy";
    QTest::addRow("proxy wants credentials") << UploadFailure::ProxyAuthRequired << ""
                                             << "代理要求认证"
                                             << "proxy requires authentication";
    QTest::addRow("file changed") << UploadFailure::FileChanged << ""
                                  << "文件在上传中被改动"
                                  << "the file changed during the upload";
}

void TestUploadBasics::refusalTexts()
{
    QFETCH(UploadFailure, failure);
    QFETCH(QString, relayMessage);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    QCOMPARE(UploadFailureText::chinese(failure, relayMessage), chinese);
    QCOMPARE(UploadFailureText::english(failure, relayMessage), english);
}

// A report passes if the whole percentage has changed and 100 ms have gone by since the last one
// admitted. The times are handed in, so nothing here has to sleep.
void TestUploadBasics::progressThrottle()
{
    using namespace std::chrono_literals;
    ProgressThrottle throttle(100ms);
    const ProgressThrottle::Clock::time_point t0 {};
    const qint64 total = 1000;
    QVERIFY(throttle.admit(0, total, t0)); // the first report always goes
    QVERIFY(!throttle.admit(5, total, t0 + 200ms)); // same percentage: nothing new to show
    // 10 of 1000 is 1 percent, up from 0. The refusal just before, at the same instant, must not
    // have restarted the interval, or this would be refused as well.
    QVERIFY(throttle.admit(10, total, t0 + 200ms));
    QVERIFY(!throttle.admit(500, total, t0 + 250ms)); // too soon after the last
    // Exactly 100 ms after the report admitted at 200 ms: the limit itself is enough.
    QVERIFY(throttle.admit(500, total, t0 + 300ms));
    // Even the final report has to wait, being 50 ms after the last one, so a caller must offer it
    // again later.
    QVERIFY(!throttle.admit(1000, total, t0 + 350ms));
    QVERIFY(throttle.admit(1000, total, t0 + 400ms)); // the end gets through once it may
    // Time enough has passed, but 100 percent was already shown.
    QVERIFY(!throttle.admit(1000, total, t0 + 900ms));
    throttle.reset();
    QVERIFY(throttle.admit(0, total, t0 + 901ms));
    // A total of zero, as for an empty file, must give 0 and not divide by zero.
    QCOMPARE(ProgressThrottle::percent(1, 0), 0);
    // 99.9 is rounded down, so 100 does not appear before the last byte; more than the total is
    // capped at 100.
    QCOMPARE(ProgressThrottle::percent(999, 1000), 99);
    QCOMPARE(ProgressThrottle::percent(2000, 1000), 100);
}

void TestUploadBasics::noProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("excluded");
    QTest::addRow("empty list") << "relay.example.org"
                                << "" << false;
    QTest::addRow("star") << "relay.example.org"
                          << "*" << true;
    QTest::addRow("the host") << "relay.example.org"
                              << "relay.example.org" << true;
    QTest::addRow("its domain") << "relay.example.org"
                                << "example.org" << true;
    QTest::addRow("leading dot") << "relay.example.org"
                                 << ".example.org" << true;
    // The host does end in "example.org", but the character before it is a "t" and not a dot.
    QTest::addRow("not a dot boundary") << "relay.notexample.org"
                                        << "example.org" << false;
    QTest::addRow("another tld") << "example.org.other"
                                 << "example.org" << false;
    QTest::addRow("among others, blanks") << "localhost"
                                          << "a.b, localhost ,c" << true;
    QTest::addRow("case") << "LocalHost"
                          << "LOCALHOST" << true;
    // isExcluded gets a host without a port, so a port in an entry is dropped rather than
    // compared.
    QTest::addRow("with port") << "localhost"
                               << "localhost:47443" << true;
    QTest::addRow("ip") << "127.0.0.1"
                        << "127.0.0.1" << true;
    // The brackets come off before comparing, and the colons inside them must not be taken for the
    // start of a port.
    QTest::addRow("ipv6") << "::1"
                          << "[::1]" << true;
    QTest::addRow("star inside an entry is no wildcard") << "a.example"
                                                         << "*.example" << false;
}

void TestUploadBasics::noProxy()
{
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QFETCH(bool, excluded);
    QCOMPARE(ProxyEnvironment::isExcluded(host, noProxy), excluded);
}

void TestUploadBasics::proxyChoice_data()
{
    // Variables in the order they are looked at; an empty value is unset.
    QTest::addColumn<QStringList>(
        "values"); // https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    QTest::addColumn<QString>("proxy");
    const QString a = QStringLiteral("http://127.0.0.1:3128");
    const QString b = QStringLiteral("http://127.0.0.1:8080");
    QTest::addRow("none") << QStringList {"", "", "", "", "", ""} << "";
    QTest::addRow("https_proxy") << QStringList {a, b, "", "", "", ""} << a;
    // The other address sits in a later variable as a decoy: HTTPS_PROXY holds b and all_proxy
    // holds a, so b must win.
    QTest::addRow("HTTPS_PROXY") << QStringList {"", b, a, "", "", ""} << b;
    QTest::addRow("all_proxy") << QStringList {"", "", a, b, "", ""} << a;
    QTest::addRow("ALL_PROXY") << QStringList {"", "", "", b, "", ""} << b;
    // An excluded host gives an empty string, the same answer as no proxy at all.
    QTest::addRow("no_proxy names the relay") << QStringList {a, "", "", "", "localhost", ""} << "";
    QTest::addRow("NO_PROXY names the relay") << QStringList {a, "", "", "", "", "localhost"} << "";
    // A no_proxy that is set hides NO_PROXY: "other" does not match localhost, and the localhost
    // in NO_PROXY is not consulted, so the proxy stays.
    QTest::addRow("no_proxy names another")
        << QStringList {a, "", "", "", "other", "localhost"} << a;
}

void TestUploadBasics::proxyChoice()
{
    QFETCH(QStringList, values);
    QFETCH(QString, proxy);
    const char *const names[]
        = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    for (int i = 0; i < 6; ++i) {
        // Unsetting matters as much as setting: a proxy variable inherited from the shell that
        // runs the test would otherwise decide the row.
        if (values[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], values[i].toUtf8());
    }
    // The result is kept and compared only after the clean-up. A failing QCOMPARE returns at once
    // and would leave the variables set for the rows that follow.
    const QString chosen = ProxyEnvironment::proxyFor(QStringLiteral("localhost"));
    for (const char *name : names)
        qunsetenv(name);
    QCOMPARE(chosen, proxy);
}

void TestUploadBasics::queueIsFifoAndBounded()
{
    JobQueue queue(3);
    QVERIFY(queue.isEmpty());
    for (int i = 0; i < 3; ++i)
        QVERIFY(queue.tryPut({QStringLiteral("f%1").arg(i), QStringLiteral("ali"), i}));
    // On a full queue tryPut gives up at once where put would wait. The refused job must leave the
    // size at 3.
    QVERIFY(!queue.tryPut({QStringLiteral("f3"), QStringLiteral("ali"), 3}));
    QCOMPARE(queue.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // take waits on an empty queue, so there must be no more takes than successful puts, or
        // the test would hang.
        const UploadJob job = queue.take();
        QCOMPARE(job.rows, i);
        QCOMPARE(job.file, QStringLiteral("f%1").arg(i));
    }
    QVERIFY(queue.isEmpty());
}

void TestUploadBasics::queueTakeWaitsForPut()
{
    JobQueue queue(2);
    std::thread producer([&queue] {
        // The pause makes it likely that take is already waiting when the job arrives. If it is
        // not, the test still passes, so slow machines cause no false alarm.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.put({QStringLiteral("late"), QStringLiteral("ali"), 7});
    });
    const UploadJob job = queue.take();
    // Joining comes before the comparison: a failing QCOMPARE returns, and destroying a thread
    // that was not joined ends the whole program.
    producer.join();
    QCOMPARE(job.rows, 7);
}

void TestUploadBasics::queuePutWaitsForRoom()
{
    JobQueue queue(1);
    queue.put({QStringLiteral("a"), QStringLiteral("ali"), 1});
    std::thread consumer([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.take();
    });
    // The single place is taken by "a", so this call can return only after the consumer has
    // removed it. What is left is "b", with rows 2.
    queue.put({QStringLiteral("b"), QStringLiteral("ali"), 2});
    consumer.join();
    QCOMPARE(queue.take().rows, 2);
}

void TestUploadBasics::sharedQueueStartsEmpty()
{
    // qurl() hands out one queue for the whole process, as the equal addresses below show. A test
    // that left a job in it would break the emptiness check.
    QCOMPARE(qurl().capacity(), 1000);
    QVERIFY(qurl().isEmpty());
    QCOMPARE(&qurl(), &qurl());
}

QTEST_GUILESS_MAIN(TestUploadBasics)
#include "tst_uploadbasics.moc"
