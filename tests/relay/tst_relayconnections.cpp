// The loopback relay against requests whose framing lies, over raw TLS: they must be sent byte
// for byte as a hostile client would, which no well-behaved HTTP client does.
#include "support/relayprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A refusal of bad framing, and the end of its connection, come at once; this only bounds the
// wait.
constexpr int kPromptMs = 4000;

QString caFile()
{
    return QDir(RelayProcess::certsDir()).filePath(QStringLiteral("ca.pem"));
}

struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The answers in a stream of them, each by its status line and Content-Length.
QList<Answer> answersIn(QByteArray stream)
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.1 (\\d{3}) "));
    static const QRegularExpression length(QStringLiteral("\\r\\nContent-Length: (\\d+)\\r\\n"),
        QRegularExpression::CaseInsensitiveOption);
    QList<Answer> out;
    for (;;) {
        const int end = stream.indexOf("\r\n\r\n");
        Answer answer;
        answer.head = stream.left(end + 2);
        const auto status = statusLine.match(QString::fromLatin1(answer.head));
        const auto size = length.match(QString::fromLatin1(answer.head));
        if (end < 0 || !status.hasMatch() || !size.hasMatch())
            return out;
        answer.status = status.captured(1).toInt();
        answer.body = stream.mid(end + 4, size.captured(1).toInt());
        stream = stream.mid(end + 4 + answer.body.size());
        out << answer;
    }
}

// One connection to the relay, driven byte by byte. Blocking only within bounded waits.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        const QByteArray target = "127.0.0.1:" + QByteArray::number(port);
        bio_ = BIO_new_connect(target.constData());
        // The connect BIO's own non-blocking flag only governs the connect; the socket is set
        // apart, so that every read and write below is bounded.
        if (bio_ && BIO_do_connect(bio_) == 1) {
            const int fd = int(BIO_get_fd(bio_, nullptr));
            if (fd >= 0 && BIO_socket_nbio(fd, 1) == 1)
                fd_ = fd;
        }
    }
    ~RawConnection()
    {
        if (ssl_)
            SSL_free(ssl_); // frees the BIO with it
        else if (bio_)
            BIO_free_all(bio_);
        SSL_CTX_free(ctx_);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // The handshake, verified for localhost.
    bool startTls(int timeoutMs = kPromptMs)
    {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_ || !isOpen()
            || SSL_CTX_load_verify_locations(ctx_, QFile::encodeName(caFile()).constData(), nullptr)
                != 1)
            return false;
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_bio(ssl_, bio_, bio_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        SSL_set1_host(ssl_, "localhost");
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const int result = SSL_connect(ssl_);
            if (result == 1)
                return true;
            const int error = SSL_get_error(ssl_, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return false;
            if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs - timer.elapsed()))
                return false;
        }
    }

    bool send(const QByteArray &bytes)
    {
        int sent = 0;
        while (sent < bytes.size()) {
            const int n = SSL_write(ssl_, bytes.constData() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_WRITE || !wait(POLLOUT, kPromptMs))
                return false;
        }
        return true;
    }

    // Everything the relay sends until it ends the connection; *ended is false when it was
    // still open after `timeoutMs`.
    QByteArray readToEnd(int timeoutMs, bool *ended)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        char buffer[4096];
        for (;;) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, n);
                continue;
            }
            const int error = SSL_get_error(ssl_, n);
            *ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
            if (*ended || !wait(POLLIN, timeoutMs - timer.elapsed())) {
                ERR_clear_error();
                return out;
            }
        }
    }

    // What the relay sends until one whole answer is in (or the connection ends).
    QByteArray readAnswer(int timeoutMs, bool *ended)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (answersIn(out).isEmpty() && timer.elapsed() < timeoutMs) {
            out += readToEnd(50, ended);
            if (*ended)
                break;
        }
        return out;
    }

private:
    bool wait(short events, qint64 timeoutMs) const
    {
        if (timeoutMs <= 0)
            return false;
        pollfd p {fd_, events, 0};
        return ::poll(&p, 1, int(timeoutMs)) > 0;
    }

    BIO *bio_ = nullptr;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    int fd_ = -1;
};

const QByteArray kHead = "POST /upload.php HTTP/1.1\r\nHost: localhost\r\n"
                         "Content-Type: application/octet-stream\r\n";
// Sent after the first answer on the same connection, in a TLS record of its own: answered only
// if the relay took the first request's body as its framing said and kept the connection.
const QByteArray kSecond = "GET /i/none HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

} // namespace

class TestRelayConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void framing_data();
    void framing();
    void connectionsFromManyThreadsAtOnce();

private:
    std::unique_ptr<RelayProcess> relay_;
};

void TestRelayConnections::initTestCase()
{
    // A write to a connection the relay has closed is an error to check, not a death.
    std::signal(SIGPIPE, SIG_IGN);
    relay_ = std::make_unique<RelayProcess>();
    QVERIFY(relay_->start());
}

void TestRelayConnections::cleanupTestCase()
{
    relay_.reset();
}

void TestRelayConnections::framing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QList<int>>("statuses");
    const QByteArray body = "abcd";
    const QByteArray end = "\r\n\r\n" + body;
    // The second request answered too: how a request with sound framing goes.
    QTest::addRow("sound length") << kHead + "Content-Length: 4" + end << QList<int> {400, 404};
    QTest::addRow("two different lengths")
        << kHead + "Content-Length: 4\r\nContent-Length: 70" + end << QList<int> {400};
    QTest::addRow("a list of different lengths")
        << kHead + "Content-Length: 4, 70" + end << QList<int> {400};
    QTest::addRow("negative length") << kHead + "Content-Length: -4" + end << QList<int> {400};
    QTest::addRow("23-digit length")
        << kHead + "Content-Length: 12345678901234567890123" + end << QList<int> {400};
    QTest::addRow("length with a sign") << kHead + "Content-Length: +4" + end << QList<int> {400};
    // A valid chunked body: a relay that read it as chunked would answer the next request too.
    QTest::addRow("length and chunked")
        << kHead + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"
        << QList<int> {400};
    QTest::addRow("unknown transfer coding")
        << kHead + "Transfer-Encoding: gzip" + end << QList<int> {400};
    // Over the relay's 4 GiB limit: refused before any of it is read.
    QTest::addRow("length over the limit")
        << kHead + "Content-Length: 10737418240" + end << QList<int> {413};
}

// One answer at once, then the connection ends: nothing after the bad request is read as a
// request of its own.
void TestRelayConnections::framing()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, statuses);
    const int logged = relay_->requests().size();
    RawConnection c(relay_->port());
    QVERIFY(c.startTls());
    QVERIFY(c.send(request));
    bool ended = false;
    QByteArray answers = c.readAnswer(kPromptMs, &ended);
    if (!ended)
        c.send(kSecond); // fails on a connection the relay has closed
    answers += c.readToEnd(kPromptMs, &ended);
    QVERIFY2(ended,
        qPrintable("the relay ends the connection within kPromptMs; it sent: "
            + QString::fromLatin1(answers)));
    const QList<Answer> parsed = answersIn(answers);
    QList<int> seen;
    for (const Answer &answer : parsed)
        seen << answer.status;
    QCOMPARE(seen, statuses);
    const QJsonObject reply = QJsonDocument::fromJson(parsed[0].body).object();
    QCOMPARE(reply.value(QStringLiteral("code")).toInt(), statuses.first());
    QVERIFY(reply.value(QStringLiteral("msg")).isString());
    // The last answer says that the connection ends with it.
    QVERIFY2(parsed.last().head.contains("\r\nConnection: close\r\n"), answers.constData());
    // Only the upload itself is in the log, as refused.
    const QList<QJsonObject> requests = relay_->requests().mid(logged);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].value(QStringLiteral("status")).toInt(), statuses.first());
}

// Connections begin and end on the relay's threads side by side, each through its registry of
// connections, and a stop walks it while some are open. Under ThreadSanitizer (the test
// command's thread stage) an update of the registry without its lock ends the relay with a
// report, so it does not stop cleanly.
void TestRelayConnections::connectionsFromManyThreadsAtOnce()
{
    RelayProcess relay;
    QVERIFY(relay.start());
    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    std::atomic_int answered {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&relay, &answered] {
            for (int i = 0; i < kEach; ++i) {
                RawConnection c(relay.port());
                bool ended = false;
                if (c.startTls() && c.send(kSecond)
                    && answersIn(c.readToEnd(kPromptMs, &ended)).size() == 1 && ended)
                    ++answered;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(answered.load(), kThreads * kEach);

    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < kThreads; ++i) {
        open.push_back(std::make_unique<RawConnection>(relay.port()));
        QVERIFY(open.back()->startTls());
    }
    relay.signalStop();
    for (const auto &c : open) {
        bool ended = false;
        c->readToEnd(kPromptMs, &ended);
        QVERIFY2(ended, "an open connection ends at the stop within kPromptMs");
    }
    QVERIFY2(relay.waitForExit(10000), "the relay stops cleanly, status 0, within 10 s");
}

QTEST_GUILESS_MAIN(TestRelayConnections)
#include "tst_relayconnections.moc"
