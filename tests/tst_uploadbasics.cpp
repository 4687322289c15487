// The host catalogue, get_size, the reply reading rule and the job queue.
#include "upload/get_size.h"
#include "upload/hostcatalogue.h"
#include "upload/jobqueue.h"
#include "upload/uploadreply.h"

#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// Checks the parts an upload is built from, without a network or a window. Labels are mapped to
// host codes, a file is described by its size and name, a reply body is parsed and then searched
// for the link under a code, and jobs pass through a bounded queue. The first three are
// table-driven: each _data method fills the rows that the method of the same name then runs
// through one by one. The queue tests use a second thread where a call has to block.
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

    void queueIsFifoAndBounded();
    void queueTakeWaitsForPut();
    void queuePutWaitsForRoom();
    void sharedQueueStartsEmpty();
};

void TestUploadBasics::catalogueLabelsInOrder()
{
    // Compares the whole list, so a label that is added, removed or moved fails here.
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
    // Labels must match exactly: a leading blank is not trimmed, and the result is an empty code,
    // as for an unknown label.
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
    // QString treats null and empty as equal here, so codeOf may return either for a label it does
    // not know.
    QCOMPARE(HostCatalogue::codeOf(label), code);
}

void TestUploadBasics::getSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes"); // -1: no file is made
    QTest::addColumn<QString>("fileId");
    QTest::addRow("blank in name") << "cat 1.png" << 512 << "512_cat 1.png";
    // An empty file is still a file: size 0 gives "0_empty.png", while a missing one gives -1 as
    // its size and in its id.
    QTest::addRow("empty file") << "empty.png" << 0 << "0_empty.png";
    QTest::addRow("chinese name") << "猫 图.jpg" << 3 << "3_猫 图.jpg";
    QTest::addRow("missing file") << "gone.png" << -1 << "-1_gone.png";
}

void TestUploadBasics::getSize()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QFETCH(QString, fileId);
    // A new directory for each row, so "gone.png" cannot exist by accident.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (bytes >= 0) {
        // The QFile lives only in this block. Leaving it closes the file and flushes the bytes, so
        // get_size below sees the full length on disk.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    const FileSize info = get_size(path);
    // The id is the size, an underscore and the bare name without its directory: 512 bytes in "cat
    // 1.png" give "512_cat 1.png".
    QCOMPARE(info.fileId, fileId);
    QCOMPARE(info.baseName, name);
    QCOMPARE(info.size, qint64(bytes));
}

void TestUploadBasics::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("isObject");
    QTest::addRow("object") << QByteArray(R"({"msg":"success"})") << true;
    // Valid JSON is not enough: an array or a bare string at the top level gives the same empty
    // result as HTML or a cut-off body.
    QTest::addRow("array") << QByteArray("[1,2]") << false;
    QTest::addRow("string") << QByteArray(R"("success")") << false;
    QTest::addRow("html") << QByteArray("<html><body>Bad Gateway</body></html>") << false;
    QTest::addRow("truncated") << QByteArray(R"({"msg":"success","data":{"url")") << false;
    QTest::addRow("empty") << QByteArray() << false;
}

void TestUploadBasics::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, isObject);
    // Failure shows only as an empty result, so the one row that expects an object needs at least
    // one member in it.
    QCOMPARE(!UploadReply::parse(body).isEmpty(), isObject);
}

void TestUploadBasics::readingRule_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("link"); // null: a refusal

    // Null, not just empty: readingRule tells a refusal by isNull(), and a row with "" would be
    // taken to expect a link.
    const QString none;
    QTest::addRow("success") << QByteArray(
        R"({"msg":"success","data":{"url":{"ali":"https://i/a.png"}}})")
                             << "ali"
                             << "https://i/a.png";
    QTest::addRow("code picks its link")
        << QByteArray(R"({"msg":"success","data":{"url":{"ali":"A","BaiDu":"B"}}})") << "BaiDu"
        << "B";
    // Unknown members are ignored at every level shown, even when they are null, an array or an
    // object.
    QTest::addRow("extra members")
        << QByteArray(R"({"code":200,"msg":"success","x":[1],"data":{"y":null,)"
                      R"("url":{"ali":"L","z":{}}}})")
        << "ali"
        << "L";
    // The msg text is compared exactly; other case, a trailing blank or a number refuses the reply
    // although a link is there.
    QTest::addRow("msg case differs")
        << QByteArray(R"({"msg":"Success","data":{"url":{"ali":"L"}}})") << "ali" << none;
    QTest::addRow("msg other text")
        << QByteArray(R"({"msg":"refused","data":{"url":{"ali":"L"}}})") << "ali" << none;
    QTest::addRow("msg with blank")
        << QByteArray(R"({"msg":"success ","data":{"url":{"ali":"L"}}})") << "ali" << none;
    QTest::addRow("msg not text") << QByteArray(R"({"msg":1,"data":{"url":{"ali":"L"}}})") << "ali"
                                  << none;
    QTest::addRow("no msg") << QByteArray(R"({"data":{"url":{"ali":"L"}}})") << "ali" << none;
    QTest::addRow("no data") << QByteArray(R"({"msg":"success"})") << "ali" << none;
    QTest::addRow("data not object")
        << QByteArray(R"({"msg":"success","data":"x"})") << "ali" << none;
    QTest::addRow("url missing") << QByteArray(R"({"msg":"success","data":{}})") << "ali" << none;
    QTest::addRow("url null") << QByteArray(R"({"msg":"success","data":{"url":null}})") << "ali"
                              << none;
    QTest::addRow("url empty") << QByteArray(R"({"msg":"success","data":{"url":{}}})") << "ali"
                               << none;
    QTest::addRow("url not object")
        << QByteArray(R"({"msg":"success","data":{"url":"L"}})") << "ali" << none;
    // A success that leaves the user without a link is no success.
    QTest::addRow("no link under the code")
        << QByteArray(R"({"msg":"success","data":{"url":{"BaiDu":"B"}}})") << "ali" << none;
    QTest::addRow("link not text")
        << QByteArray(R"({"msg":"success","data":{"url":{"ali":42}}})") << "ali" << none;
    QTest::addRow("link empty text")
        << QByteArray(R"({"msg":"success","data":{"url":{"ali":""}}})") << "ali" << none;
    // Codes are case-sensitive as keys too: "baidu" in the reply does not answer for "BaiDu".
    QTest::addRow("code case differs")
        << QByteArray(R"({"msg":"success","data":{"url":{"baidu":"B"}}})") << "BaiDu" << none;
    // An empty body parses to an empty map, and linkFor must turn that into a refusal as well.
    QTest::addRow("no reply") << QByteArray() << "ali" << none;
}

void TestUploadBasics::readingRule()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, link);
    const std::optional<QString> got = UploadReply::linkFor(UploadReply::parse(body), code);
    // Presence is compared first; after that got is set exactly when a link is expected, and the
    // test below keeps an empty optional from being dereferenced.
    QCOMPARE(got.has_value(), !link.isNull());
    if (got)
        QCOMPARE(*got, link);
}

void TestUploadBasics::queueIsFifoAndBounded()
{
    JobQueue queue(3);
    QVERIFY(queue.isEmpty());
    for (int i = 0; i < 3; ++i)
        QVERIFY(queue.tryPut({QStringLiteral("f%1").arg(i), QStringLiteral("ali"), i}));
    // The queue holds 3 and is full, so tryPut returns false at once where put would wait. The
    // refused job must leave no trace: the size stays 3 and the jobs come out as 0, 1, 2.
    QVERIFY(!queue.tryPut({QStringLiteral("f3"), QStringLiteral("ali"), 3}));
    QCOMPARE(queue.size(), 3);
    for (int i = 0; i < 3; ++i) {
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
        // The delay lets take() below normally start on an empty queue and block. If the producer
        // is faster after all, the result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.put({QStringLiteral("late"), QStringLiteral("ali"), 7});
    });
    const UploadJob job = queue.take();
    // Join before any check: a failing QCOMPARE returns early, and destroying a std::thread that
    // is still joinable terminates the program.
    producer.join();
    QCOMPARE(job.rows, 7);
}

void TestUploadBasics::queuePutWaitsForRoom()
{
    JobQueue queue(1);
    queue.put({QStringLiteral("a"), QStringLiteral("ali"), 1});
    // Started only after "a" is in the queue, so the consumer's take() gets "a" and frees the
    // single place.
    std::thread consumer([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.take();
    });
    // Blocks until the consumer has taken "a". Without that wait the queue would exceed its
    // capacity of 1.
    queue.put({QStringLiteral("b"), QStringLiteral("ali"), 2});
    consumer.join();
    // Only "b" can be left, which shows that the waiting put stored its job and that "a" went out
    // first.
    QCOMPARE(queue.take().rows, 2);
}

void TestUploadBasics::sharedQueueStartsEmpty()
{
    QCOMPARE(qurl().capacity(), 1000);
    // Holds because the other tests here use queues of their own; one that put jobs into qurl()
    // could break this.
    QVERIFY(qurl().isEmpty());
    // Each call must return a reference to the same object, or producers and the worker would see
    // different queues.
    QCOMPARE(&qurl(), &qurl());
}

QTEST_GUILESS_MAIN(TestUploadBasics)
#include "tst_uploadbasics.moc"
