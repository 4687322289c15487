#include "relayservice.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <chrono>
#include <cstdint>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using httplib::ContentReader;
using httplib::MultipartFormData;
using httplib::Request;
using httplib::Response;

constexpr time_t kKeepAliveSeconds = 10;
constexpr std::size_t kKeepAliveMaxCount = 100000;
constexpr time_t kReadTimeoutSeconds = 60;
constexpr time_t kWriteTimeoutSeconds = 60;
constexpr auto kStallFor = std::chrono::seconds(120);
constexpr qint64 kResetAfterBytes = 64 * 1024;
constexpr int kBigReplyBytes = 2 * 1024 * 1024;
const char kJson[] = "application/json";

std::string jsonText(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

const char *statusText(int status)
{
    switch (status) {
    case 400:
        return "bad request";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 414:
        return "request URI too long";
    case 415:
        return "unsupported media type";
    case 416:
        return "range not satisfiable";
    case 417:
        return "expectation failed";
    case 500:
        return "internal server error";
    case 503:
        return "service unavailable";
    default:
        return "error";
    }
}

void setJson(Response &res, int status, const QJsonObject &reply)
{
    res.status = status;
    res.set_content(jsonText(reply), kJson);
}

void setRefusal(Response &res, int status, const QString &message = QString())
{
    setJson(res, status,
        UploadSession::refusalReply(
            status, message.isEmpty() ? QString::fromLatin1(statusText(status)) : message));
}

bool isChunked(const Request &req)
{
    return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// httplib waits for the connection to close when a POST has neither Content-Length nor
// chunked encoding; such a request has no body (RFC 9112), so nothing is read.
bool hasBody(const Request &req)
{
    return req.has_header("Content-Length") || isChunked(req);
}

// Content-Length as a number, or -1 if absent or not a number.
qint64 contentLength(const Request &req)
{
    if (!req.has_header("Content-Length"))
        return -1;
    bool ok = false;
    const qint64 n
        = QByteArray::fromStdString(req.get_header_value("Content-Length")).toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

// Reads and discards a body so that the connection stays in step. A multipart body needs the
// multipart overload: httplib calls the (then empty) part callbacks for it otherwise.
bool drain(const Request &req, const ContentReader &reader)
{
    if (!hasBody(req))
        return true;
    if (req.is_multipart_form_data()) {
        return reader([](const MultipartFormData &) { return true; },
            [](const char *, std::size_t) { return true; });
    }
    return reader([](const char *, std::size_t) { return true; });
}

// Ends the connection at once: no answer reaches the client, which sees it closed or reset.
void dropConnection(const Request &req)
{
    if (!req.ssl)
        return;
    const int fd = SSL_get_fd(req.ssl);
    if (fd < 0)
        return;
    linger hard {};
    hard.l_onoff = 1;
    hard.l_linger = 0;
#ifdef _WIN32
    setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER,
        reinterpret_cast<const char *>(&hard), sizeof hard);
    shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    shutdown(fd, SHUT_RDWR);
#endif
}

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

} // namespace

RelayService::RelayService(Options options) : options_(std::move(options)) { }

RelayService::~RelayService() = default;

bool RelayService::parseMisbehave(const QString &text, Misbehave *mode)
{
    static const struct
    {
        const char *name;
        Misbehave mode;
    } modes[] = {{"", Misbehave::None}, {"none", Misbehave::None}, {"refuse", Misbehave::Refuse},
        {"error500", Misbehave::Error500}, {"html", Misbehave::Html},
        {"truncated", Misbehave::Truncated}, {"stall", Misbehave::Stall},
        {"reset", Misbehave::Reset}, {"bigreply", Misbehave::BigReply}};
    for (const auto &m : modes) {
        if (text == QLatin1String(m.name)) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

QString RelayService::misbehaveName(Misbehave mode)
{
    switch (mode) {
    case Misbehave::None:
        return QStringLiteral("none");
    case Misbehave::Refuse:
        return QStringLiteral("refuse");
    case Misbehave::Error500:
        return QStringLiteral("error500");
    case Misbehave::Html:
        return QStringLiteral("html");
    case Misbehave::Truncated:
        return QStringLiteral("truncated");
    case Misbehave::Stall:
        return QStringLiteral("stall");
    case Misbehave::Reset:
        return QStringLiteral("reset");
    case Misbehave::BigReply:
        return QStringLiteral("bigreply");
    }
    return QString();
}

bool RelayService::bind(QString *error)
{
    const QString dataDir = QDir(options_.dataDir).absolutePath();
    if (options_.dataDir.isEmpty() || !QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create data directory '%1'").arg(options_.dataDir);
        return false;
    }
    QString logError;
    if (!log_.open(QDir(dataDir).filePath(QStringLiteral("requests.jsonl")), &logError)) {
        *error = QStringLiteral("cannot open requests.jsonl: %1").arg(logError);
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
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    server_->set_read_timeout(kReadTimeoutSeconds, 0);
    server_->set_write_timeout(kWriteTimeoutSeconds, 0);
    server_->set_payload_max_length(static_cast<std::size_t>(options_.maxBody));

    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.bindHost);
    } else if (server_->bind_to_port(options_.bindHost, options_.port)) {
        port_ = options_.port;
    } else {
        port_ = -1;
    }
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

bool RelayService::stop()
{
    {
        std::lock_guard<std::mutex> lock(stallMutex_);
        stopping_ = true;
    }
    stallCv_.notify_all();
    if (!server_)
        return true;
    if (serverStopped_)
        return true;
    // Server::stop() asserts a live socket, so it is called once, and only while running.
    if (server_->is_running() && !serverStopped_.exchange(true)) {
        server_->stop();
        shutdownConnections();
    }
    return serverStopped_;
}

// httplib ends a kept-alive connection only when its keep-alive timeout runs out, and a stopping
// server waits for that. Connections that carried a request are remembered, so that stop() can
// shut them down and the worker threads finish at once.
void RelayService::rememberConnection(const Request &req)
{
    if (!req.ssl)
        return;
    const int fd = SSL_get_fd(req.ssl);
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections_.insert(fd);
}

void RelayService::shutdownConnections()
{
#ifndef _WIN32
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (int fd : connections_) {
        // A remembered number may be closed and reused since; only the server makes sockets
        // in this process, so shutting down whatever socket has that number now is harmless.
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            shutdown(fd, SHUT_RDWR);
    }
    connections_.clear();
#endif
}

void RelayService::installRoutes()
{
    httplib::SSLServer &s = *server_;
    s.set_pre_routing_handler([this](const Request &req, Response &) {
        if (!stopping_)
            rememberConnection(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const std::string upload = R"(/upload\.php)";
    const std::string image = R"(/i/(.*))";

    s.Post(upload, [this](const Request &req, Response &res, const ContentReader &reader) {
        handleUpload(req, res, reader);
    });
    const auto uploadWrongMethod
        = [this](const Request &req, Response &res, const ContentReader &reader) {
              const bool complete = drain(req, reader);
              res.set_header("Allow", "POST");
              setRefusal(res, 405);
              if (!complete)
                  res.set_header("Connection", "close");
              record(req, QJsonArray(), 405,
                  UploadSession::refusalReply(405, QLatin1String(statusText(405))));
          };
    s.Put(upload, uploadWrongMethod);
    s.Patch(upload, uploadWrongMethod);
    s.Delete(upload, uploadWrongMethod);
    s.Get(upload, [this](const Request &req, Response &res) {
        res.set_header("Allow", "POST");
        setRefusal(res, 405);
        record(req, QJsonArray(), 405,
            UploadSession::refusalReply(405, QLatin1String(statusText(405))));
    });
    s.Options(upload, [this](const Request &req, Response &res) {
        res.set_header("Allow", "POST");
        setRefusal(res, 405);
        record(req, QJsonArray(), 405,
            UploadSession::refusalReply(405, QLatin1String(statusText(405))));
    });

    s.Get(image, [this](const Request &req, Response &res) { handleImage(req, res); });
    const auto imageWrongMethod
        = [](const Request &req, Response &res, const ContentReader &reader) {
              const bool complete = drain(req, reader);
              res.set_header("Allow", "GET, HEAD");
              setRefusal(res, 405);
              if (!complete)
                  res.set_header("Connection", "close");
          };
    s.Post(image, imageWrongMethod);
    s.Put(image, imageWrongMethod);
    s.Patch(image, imageWrongMethod);
    s.Delete(image, imageWrongMethod);

    // Every other path: 404. With a body it is read and dropped here, as httplib would
    // otherwise read it into memory before finding no handler.
    const auto notFound = [](const Request &req, Response &res, const ContentReader &reader) {
        const bool complete = drain(req, reader);
        setRefusal(res, 404);
        if (!complete)
            res.set_header("Connection", "close");
    };
    s.Post(".*", notFound);
    s.Put(".*", notFound);
    s.Patch(".*", notFound);
    s.Delete(".*", notFound);

    s.set_expect_100_continue_handler(
        [this](const Request &req, Response &res) { return handleExpectContinue(req, res); });

    // Every answer carries a JSON body, httplib's own errors too.
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request &, Response &res) {
        if (res.body.empty() && !res.content_provider_)
            setRefusal(res, res.status);
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        res.body.clear();
        res.headers.erase("Content-Type");
        setRefusal(res, 500);
    });
}

int RelayService::handleExpectContinue(const Request &req, Response &res)
{
    // An upload over the limit is refused before its body is sent; the client then closes.
    if (req.method == "POST" && req.path == "/upload.php"
        && contentLength(req) > options_.maxBody) {
        setRefusal(res, 413, QStringLiteral("request body too large"));
        res.set_header("Connection", "close");
        record(req, QJsonArray(), 413,
            UploadSession::refusalReply(413, QStringLiteral("request body too large")));
        return 413;
    }
    return 100;
}

void RelayService::handleUpload(const Request &req, Response &res, const ContentReader &reader)
{
    Misbehave mode = options_.misbehave;
    // With a match, only uploads of a file whose name holds it misbehave; the others are served.
    const bool selective = !options_.misbehaveMatch.empty();
    UploadConfig config = uploadConfig_;
    config.store = mode == Misbehave::None || mode == Misbehave::BigReply || selective;
    UploadSession session(config);

    bool complete = true;
    bool resetNow = false;
    if (!hasBody(req)) {
        session.refuse(400, QStringLiteral("no request body"));
    } else if (!req.is_multipart_form_data()) {
        complete = drain(req, reader);
        if (!complete && res.status == 413)
            session.refuse(413, QStringLiteral("request body too large"));
        else
            session.refuse(400, QStringLiteral("not a multipart/form-data body"));
    } else {
        complete = reader(
            [&](const MultipartFormData &part) {
                if (selective && part.name == "HidoveImage"
                    && part.filename.find(options_.misbehaveMatch) == std::string::npos)
                    mode = Misbehave::None;
                return session.beginPart(part.name, part.filename, part.content_type);
            },
            [&](const char *data, std::size_t size) {
                if (mode == Misbehave::Reset
                    && (session.inFilePart() || session.bytesReceived() >= kResetAfterBytes)) {
                    resetNow = true;
                    return false;
                }
                return session.partData(data, size);
            });
        session.finish(complete, res.status);
    }
    res.status = -1;
    if (!complete)
        res.set_header("Connection", "close"); // the body was not read to its end

    if (mode == Misbehave::Reset) {
        record(req, session.partsJson(), 0, QJsonValue::Null);
        dropConnection(req);
        setRefusal(res, 500, QStringLiteral("connection dropped")); // not delivered
        return;
    }

    int status = session.status();
    QJsonObject reply = session.reply();
    switch (mode) {
    case Misbehave::None:
        break;
    case Misbehave::Refuse:
        status = 200;
        reply = UploadSession::refusalReply(403, QStringLiteral("refused"));
        break;
    case Misbehave::Error500:
        status = 500;
        reply = UploadSession::refusalReply(500, QStringLiteral("internal server error"));
        break;
    case Misbehave::Html: {
        const QString html = QStringLiteral("<html><body>Bad Gateway</body></html>");
        record(req, session.partsJson(), 200, QJsonValue::Null, html);
        res.status = 200;
        res.set_content(html.toStdString(), "text/html");
        return;
    }
    case Misbehave::Truncated: {
        const QString apitype
            = session.apitype().isEmpty() ? QStringLiteral("ali") : session.apitype();
        QString link = session.link();
        if (link.isEmpty())
            link = config.linkBase + QString(64, QLatin1Char('0')) + QStringLiteral(".png");
        const std::string full = jsonText(UploadSession::successReply(apitype, link));
        const std::string half = full.substr(0, full.size() / 2);
        record(req, session.partsJson(), 200, QJsonValue::Null, QString::fromStdString(half));
        res.status = 200;
        res.set_content(half, kJson);
        return;
    }
    case Misbehave::Stall: {
        record(req, session.partsJson(), 0, QJsonValue::Null);
        std::unique_lock<std::mutex> lock(stallMutex_);
        stallCv_.wait_for(lock, kStallFor, [this] { return stopping_.load(); });
        if (stopping_) {
            dropConnection(req);
            setRefusal(res, 503, QStringLiteral("shutting down")); // not delivered
            return;
        }
        setRefusal(res, 503, QStringLiteral("stalled"));
        return;
    }
    case Misbehave::BigReply:
        status = 200;
        reply.insert(QStringLiteral("padding"), QString(kBigReplyBytes, QLatin1Char('x')));
        break;
    case Misbehave::Reset:
        break;
    }

    if (options_.delayMs > 0) {
        std::unique_lock<std::mutex> lock(stallMutex_);
        stallCv_.wait_for(
            lock, std::chrono::milliseconds(options_.delayMs), [this] { return stopping_.load(); });
    }
    record(req, session.partsJson(), status, reply);
    setJson(res, status, reply);
}

void RelayService::handleImage(const Request &req, Response &res)
{
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    const QString name = QString::fromStdString(req.matches[1].str());
    if (!valid.match(name).hasMatch()) {
        setRefusal(res, 404);
        return;
    }
    const QString path = QDir(uploadConfig_.dataDir).filePath(name);
    auto file = std::make_shared<QFile>(path);
    if (!QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly) || file->size() <= 0) {
        setRefusal(res, 404);
        return;
    }
    const std::string extension = name.section(QLatin1Char('.'), 1).toStdString();
    res.status = 200;
    res.set_content_provider(
        static_cast<std::size_t>(file->size()), mimeTypeForExtension(extension),
        [file](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            char buffer[64 * 1024];
            if (!file->seek(static_cast<qint64>(offset)))
                return false;
            const qint64 n
                = file->read(buffer, static_cast<qint64>(std::min(length, sizeof buffer)));
            if (n <= 0)
                return false;
            return sink.write(buffer, static_cast<std::size_t>(n));
        },
        [file](bool) { file->close(); });
}

void RelayService::record(const Request &req, const QJsonArray &parts, int status,
    const QJsonValue &reply, const QString &rawReply)
{
    QJsonObject o = RequestLog::makeRecord(requestInfo(req), parts, status, reply);
    // Tells a test which connection carried the request.
    o.insert(QStringLiteral("remote_port"), req.remote_port);
    if (options_.misbehave != Misbehave::None)
        o.insert(QStringLiteral("misbehave"), misbehaveName(options_.misbehave));
    if (!rawReply.isNull())
        o.insert(QStringLiteral("reply_raw"), rawReply);
    log_.append(o);
}
