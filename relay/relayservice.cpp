#include "relayservice.h"

#include "connections.h"

#include <QDir>
#include <QJsonDocument>

namespace {

using httplib::Request;
using httplib::Response;

// Each connection holds a thread of httplib's pool while it lives, kept-alive ones included.
constexpr std::size_t kThreads = 64;
constexpr std::size_t kKeepAliveMaxCount = 10000;
constexpr std::chrono::seconds kKeepAlive {10};
// Longest wait for a client's next bytes (handshake, headers, a pause in a body) and for it to
// take an answer.
constexpr std::chrono::seconds kReadTimeout {60};
constexpr std::chrono::seconds kWriteTimeout {60};

// The request's headers as received, duplicates in arrival order. httplib adds REMOTE_ADDR,
// REMOTE_PORT, LOCAL_ADDR and LOCAL_PORT after the client's own; the last of each name is left
// out.
QJsonArray headersOf(const Request &req)
{
    QJsonArray out;
    for (auto it = req.headers.begin(); it != req.headers.end(); ++it) {
        const bool added = it->first == "REMOTE_ADDR" || it->first == "REMOTE_PORT"
            || it->first == "LOCAL_ADDR" || it->first == "LOCAL_PORT";
        if (!added || std::next(it) != req.headers.upper_bound(it->first))
            out.append(
                QJsonArray {QString::fromStdString(it->first), QString::fromStdString(it->second)});
    }
    return out;
}

QJsonValue countOrNull(qint64 n)
{
    return n >= 0 ? QJsonValue(static_cast<double>(n)) : QJsonValue(QJsonValue::Null);
}

} // namespace

RelayService::RelayService(RelayOptions options) : options_(std::move(options)) { }

bool RelayService::bind(QString *error)
{
    const QString dataDir = QDir(options_.dataDir).absolutePath();
    if (options_.dataDir.isEmpty() || !QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create data directory '%1'").arg(options_.dataDir);
        return false;
    }
    UploadSession::removeLeftovers(dataDir);
    log_.setFileName(QDir(dataDir).filePath(QStringLiteral("requests.jsonl")));
    if (!log_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot open requests.jsonl: %1").arg(log_.errorString());
        return false;
    }

    server_
        = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!server_->is_valid()) {
        *error = QStringLiteral("cannot load certificate '%1' with key '%2'")
                     .arg(QString::fromStdString(options_.certFile),
                         QString::fromStdString(options_.keyFile));
        return false;
    }
    configure();
    port_ = options_.port == 0 ? server_->bind_to_any_port(options_.bindHost)
        : server_->bind_to_port(options_.bindHost, options_.port) ? options_.port
                                                                  : -1;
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

void RelayService::configure()
{
    SSL_CTX *ctx = server_->ssl_context();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    Connections::watch(ctx);
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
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
    server_->set_keep_alive_timeout(kKeepAlive.count());
    server_->set_read_timeout(kReadTimeout);
    server_->set_write_timeout(kWriteTimeout);
    server_->set_payload_max_length(static_cast<std::size_t>(options_.maxBody));
    server_->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
}

bool RelayService::run()
{
    return stopping_ || server_->listen_after_bind();
}

void RelayService::stop()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stopping_ = true;
    }
    waitCv_.notify_all();
    Connections::endAll();
    // httplib's stop() acts only on a running server, and only once.
    if (server_ && server_->is_running() && !listenerStopped_.exchange(true))
        server_->stop();
}

bool RelayService::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !waitCv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

bool RelayService::pace(std::chrono::steady_clock::time_point start, qint64 read)
{
    if (options_.readRate <= 0)
        return !stopping_;
    const auto due = start + std::chrono::microseconds(read * 1000000 / options_.readRate);
    std::unique_lock<std::mutex> lock(waitMutex_);
    return !waitCv_.wait_until(lock, due, [this] { return stopping_.load(); });
}

void RelayService::record(const Request &req, const Outcome &outcome)
{
    QJsonObject o {{QStringLiteral("method"), QString::fromStdString(req.method)},
        {QStringLiteral("path"), QString::fromStdString(req.path)},
        {QStringLiteral("version"), QString::fromStdString(req.version)},
        {QStringLiteral("headers"), headersOf(req)}, {QStringLiteral("parts"), outcome.parts},
        {QStringLiteral("status"), outcome.status}, {QStringLiteral("reply"), outcome.reply}};
    // Tells a test which connection carried the request.
    o.insert(QStringLiteral("remote_port"), req.remote_port);
    // What the client declared and what it sent, to check that they agree. httplib reads a
    // body with a length to exactly that length or fails, so a body read whole is that long.
    const qint64 declared = contentLength(req);
    o.insert(QStringLiteral("contentLength"), countOrNull(declared));
    o.insert(QStringLiteral("bodyBytes"), countOrNull(outcome.bodyRead ? declared : -1));
    o.insert(QStringLiteral("fileBytes"), countOrNull(outcome.fileBytes));
    if (options_.misbehave != Misbehave::None)
        o.insert(QStringLiteral("misbehave"), misbehaveName(options_.misbehave));
    if (!outcome.rawReply.isNull())
        o.insert(QStringLiteral("reply_raw"), outcome.rawReply);
    // One line a record, written whole and flushed: a test reading the file sees whole lines.
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.write(line);
    log_.flush();
}

std::string RelayService::jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void RelayService::setJson(Response &res, int status, const QJsonObject &reply)
{
    res.status = status;
    res.set_content(jsonText(reply), "application/json");
}

void RelayService::setRefusal(Response &res, int status, const QString &message)
{
    setJson(res, status, UploadSession::refusalReply(status, message));
}
