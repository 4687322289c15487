#include "relayservice.h"

#include "framing.h"
#include "replies.h"
#include "tlsserver.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace {

using httplib::Request;
using httplib::Response;

const ConnectionLimits kLimits {};
// Enough threads that stalled connections, each held up to a few seconds by the limits, leave
// room for real clients.
constexpr std::size_t kMaxWorkers = 256;
constexpr std::size_t kKeepAliveMaxCount = 100000;

// The request's headers as received. httplib keeps them in a multimap ordered by name (case
// blind), duplicates in arrival order, and adds REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR and
// LOCAL_PORT after the client's own; those four additions are left out.
RequestInfo requestInfo(const Request &req)
{
    static const char *const added[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    std::vector<httplib::Headers::const_iterator> skip;
    for (const char *name : added) {
        const auto range = req.headers.equal_range(name);
        if (range.first != range.second)
            skip.push_back(std::prev(range.second)); // the last of its name: httplib's own
    }
    RequestInfo info;
    info.method = req.method;
    info.path = req.path;
    info.version = req.version;
    for (auto it = req.headers.begin(); it != req.headers.end(); ++it) {
        if (std::find(skip.begin(), skip.end(), it) == skip.end())
            info.headers.emplace_back(it->first, it->second);
    }
    return info;
}

QJsonValue countOrNull(qint64 n)
{
    return n >= 0 ? QJsonValue(static_cast<double>(n)) : QJsonValue(QJsonValue::Null);
}

} // namespace

RelayService::RelayService(Options options) : options_(std::move(options)) { }

RelayService::~RelayService() = default;

bool RelayService::bind(QString *error)
{
    const QString dataDir = QDir(options_.dataDir).absolutePath();
    if (options_.dataDir.isEmpty() || !QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create data directory '%1'").arg(options_.dataDir);
        return false;
    }
    UploadSession::removeLeftovers(dataDir);
    QString logError;
    if (!log_.open(QDir(dataDir).filePath(QStringLiteral("requests.jsonl")), &logError)) {
        *error = QStringLiteral("cannot open requests.jsonl: %1").arg(logError);
        return false;
    }

    server_ = std::make_unique<TlsServer>(kLimits, kMaxWorkers);
    if (!server_->loadCertificate(options_.certFile, options_.keyFile)) {
        *error = QStringLiteral("cannot load certificate '%1' with key '%2'")
                     .arg(QString::fromStdString(options_.certFile),
                         QString::fromStdString(options_.keyFile));
        return false;
    }
    // httplib's default sets SO_REUSEPORT, which lets a second relay bind the same port;
    // SO_REUSEADDR alone lets a restart reuse it while old connections linger.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes),
            sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    // An answer goes out in several writes; without this each one waits for a delayed ACK.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(kKeepAliveMaxCount);
    server_->set_payload_max_length(static_cast<std::size_t>(options_.maxBody));
    server_->set_default_headers({{"X-Content-Type-Options", "nosniff"}});

    port_ = server_->bindTo(options_.bindHost, options_.port);
    if (port_ <= 0) {
        *error = QStringLiteral("cannot listen on %1 port %2")
                     .arg(QString::fromStdString(options_.bindHost))
                     .arg(options_.port);
        return false;
    }

    uploadConfig_.dataDir = dataDir;
    uploadConfig_.linkBase = options_.linkBase.isEmpty()
        ? QStringLiteral("https://localhost:%1/i/").arg(port_)
        : options_.linkBase;
    uploadConfig_.maxBody = options_.maxBody;
    installRoutes();
    return true;
}

bool RelayService::run()
{
    if (stopping_)
        return true;
    return server_->listen_after_bind();
}

void RelayService::stop()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stopping_ = true;
    }
    waitCv_.notify_all();
    if (server_)
        server_->stopServing();
}

bool RelayService::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !waitCv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

bool RelayService::pace(
    const Request &req, std::chrono::steady_clock::time_point start, qint64 read)
{
    if (options_.readRate <= 0)
        return !stopping_;
    if (const TlsConnection *connection = TlsConnection::of(req))
        read = connection->bodyBytes(); // what came off the wire, part headers included
    const auto due = start + std::chrono::microseconds(read * 1000000 / options_.readRate);
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !waitCv_.wait_until(lock, due, [this] { return stopping_.load(); });
}

bool RelayService::drain(const Request &req, const ContentReader &reader)
{
    if (!Framing::hasBody(req))
        return true;
    // A multipart body needs the multipart overload: httplib calls the (then empty) part
    // callbacks for it otherwise.
    if (req.is_multipart_form_data()) {
        return reader([](const httplib::MultipartFormData &) { return true; },
            [](const char *, std::size_t) { return true; });
    }
    return reader([](const char *, std::size_t) { return true; });
}

httplib::Server::HandlerResponse RelayService::preRoute(const Request &req, Response &res)
{
    if (TlsConnection *connection = TlsConnection::of(req))
        connection->headersDone();
    QString message;
    const int status = framingRefusal(req, &message);
    if (status == 0)
        return httplib::Server::HandlerResponse::Unhandled;
    refuseAndClose(req, res, status, message);
    return httplib::Server::HandlerResponse::Handled;
}

int RelayService::handleExpectContinue(const Request &req, Response &res)
{
    // Refused before the body is sent; the client then closes or sends it to no one.
    QString message;
    const int status = framingRefusal(req, &message);
    if (status == 0)
        return 100;
    refuseAndClose(req, res, status, message);
    return status;
}

int RelayService::framingRefusal(const Request &req, QString *message) const
{
    *message = Framing::problem(req);
    if (!message->isEmpty())
        return 400;
    if (Framing::contentLength(req) > options_.maxBody) {
        *message = QStringLiteral("request body too large");
        return 413;
    }
    return 0;
}

// The body cannot be read (or not where it ends): the answer goes out and the connection ends.
void RelayService::refuseAndClose(
    const Request &req, Response &res, int status, const QString &message)
{
    Replies::setRefusal(res, status, message);
    res.set_header("Connection", "close");
    if (TlsConnection *connection = TlsConnection::of(req))
        connection->closeAfterAnswer();
    if (req.path == "/upload.php") {
        Outcome outcome;
        outcome.status = status;
        outcome.reply = Replies::refusal(status, message);
        record(req, outcome);
    }
}

void RelayService::record(const Request &req, const Outcome &outcome)
{
    QJsonObject o
        = RequestLog::makeRecord(requestInfo(req), outcome.parts, outcome.status, outcome.reply);
    // Tells a test which connection carried the request.
    o.insert(QStringLiteral("remote_port"), req.remote_port);
    // What the client declared and what it sent, to check that they agree.
    o.insert(QStringLiteral("contentLength"), countOrNull(Framing::contentLength(req)));
    const TlsConnection *connection = TlsConnection::of(req);
    o.insert(QStringLiteral("bodyBytes"), countOrNull(connection ? connection->bodyBytes() : -1));
    o.insert(QStringLiteral("fileBytes"), countOrNull(outcome.fileBytes));
    if (options_.misbehave != Misbehave::None)
        o.insert(QStringLiteral("misbehave"), misbehaveName(options_.misbehave));
    if (!outcome.rawReply.isNull())
        o.insert(QStringLiteral("reply_raw"), outcome.rawReply);
    log_.append(o);
}
