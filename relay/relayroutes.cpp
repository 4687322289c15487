// Which handler answers which request, the framing refusals, and the small handlers: wrong
// methods, unknown paths, the target of the redirect modes, GET /i/<sha256>.<ext>.
#include "relayservice.h"

#include "connections.h"

#include "upload/relayprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <regex>

namespace {

using httplib::Server;
using BodyRoute = Server &(Server::*)(const std::string &, Server::HandlerWithContentReader);

// httplib routes by regular expression: a path taken literally.
const std::string kUploadRoute
    = std::regex_replace(std::string(RelayProtocol::kUploadPath), std::regex(R"(\.)"), R"(\.)");
const char kImagePath[] = R"(/i/(.*))";
// Where the redirect modes send the client; it answers anything with a success reply.
const char kRedirectedPath[] = R"(/again/upload\.php)";

const BodyRoute kPost = &Server::Post;
const BodyRoute kPut = &Server::Put;
const BodyRoute kPatch = &Server::Patch;
const BodyRoute kDelete = &Server::Delete;

// <sha256>.<ext>, as the relay names a stored image.
bool isStoredName(const QString &name)
{
    static const QRegularExpression stored(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    return stored.match(name).hasMatch();
}

void route(Server &s, std::initializer_list<BodyRoute> methods, const std::string &pattern,
    const Server::HandlerWithContentReader &handler)
{
    for (const BodyRoute method : methods)
        (s.*method)(pattern, handler);
}

} // namespace

void RelayService::installRoutes()
{
    Server &s = *server_;
    s.set_pre_routing_handler([this](const Request &req, Response &res) {
        return refuseBadFraming(req, res) != 0 ? Server::HandlerResponse::Handled
                                               : Server::HandlerResponse::Unhandled;
    });
    // Refused before the body is sent; the client then closes or sends it to no one.
    s.set_expect_100_continue_handler([this](const Request &req, Response &res) {
        const int status = refuseBadFraming(req, res);
        return status != 0 ? status : 100;
    });
    // An answer that ends the connection says so once and offers nothing more.
    s.set_post_routing_handler([](const Request &, Response &res) {
        if (res.get_header_value("Connection") != "close")
            return;
        res.headers.erase("Keep-Alive");
        res.headers.erase("Connection");
        res.set_header("Connection", "close");
    });
    installUploadRoutes();
    installOtherRoutes();

    // Every answer carries a JSON body. httplib's own errors come from requests it could not
    // take apart, so where the next one would start is unknown: the connection ends.
    s.set_error_handler(Server::HandlerWithResponse([](const Request &req, Response &res) {
        if (res.body.empty() && !res.content_provider_) {
            setRefusal(res, res.status);
            endAfterAnswer(req, res);
        }
        return Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        res.body.clear();
        res.headers.erase("Content-Type");
        setRefusal(res, 500);
    });
}

void RelayService::installUploadRoutes()
{
    Server &s = *server_;
    s.Post(kUploadRoute, [this](const Request &req, Response &res, const ContentReader &reader) {
        handleUpload(req, res, reader);
    });
    route(s, {kPut, kPatch, kDelete}, kUploadRoute,
        [this](const Request &req, Response &res, const ContentReader &reader) {
            handleWrongMethod(req, res, &reader, "POST");
        });
    const auto wrongMethodNoBody = [this](const Request &req, Response &res) {
        handleWrongMethod(req, res, nullptr, "POST");
    };
    s.Get(kUploadRoute, wrongMethodNoBody);
    s.Options(kUploadRoute, wrongMethodNoBody);

    s.Get(kRedirectedPath,
        [this](const Request &req, Response &res) { handleRedirected(req, res, nullptr); });
    s.Post(kRedirectedPath, [this](const Request &req, Response &res, const ContentReader &reader) {
        handleRedirected(req, res, &reader);
    });
}

void RelayService::installOtherRoutes()
{
    Server &s = *server_;
    s.Get(kImagePath,
        [this](const Request &req, Response &res) { handleImage(req.matches[1].str(), res); });
    installDyingRoutes();
    route(s, {kPost, kPut, kPatch, kDelete}, kImagePath,
        [this](const Request &req, Response &res, const ContentReader &reader) {
            handleWrongMethod(req, res, &reader, "GET, HEAD");
        });

    // Every other path: 404. With a body it is read and dropped here, as httplib would
    // otherwise read it into memory before finding no handler.
    route(s, {kPost, kPut, kPatch, kDelete}, ".*",
        [](const Request &req, Response &res, const ContentReader &reader) {
            const bool complete = drain(req, reader);
            setRefusal(res, 404);
            if (!complete)
                endAfterAnswer(req, res);
        });
}

void RelayService::recordRefusal(
    const Request &req, int status, const QString &message, bool bodyRead)
{
    if (req.path != RelayProtocol::kUploadPath)
        return;
    Outcome outcome;
    outcome.status = status;
    outcome.reply = UploadSession::refusalReply(status, message);
    outcome.bodyRead = bodyRead;
    record(req, outcome);
}

void RelayService::endAfterAnswer(const Request &req, Response &res)
{
    res.set_header("Connection", "close");
    if (res.content_provider_)
        return; // a trickled answer: the client ends it on its own
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    const SSL *ssl = req.ssl; // none before httplib has taken the request's headers apart
    // httplib ends a connection whose answer's provider fails: it fails once it is done.
    res.set_content_provider(
        body->size(), type, [body, ssl](std::size_t, std::size_t, httplib::DataSink &sink) {
            if (sink.write(body->data(), body->size()) && ssl)
                Connections::finishAfterAnswer(ssl);
            return false;
        });
}

void RelayService::handleWrongMethod(
    const Request &req, Response &res, const ContentReader *reader, const char *allow)
{
    const bool complete = !reader || drain(req, *reader);
    res.set_header("Allow", allow);
    setRefusal(res, 405);
    if (!complete)
        endAfterAnswer(req, res);
    recordRefusal(req, 405, QString(), complete);
}

// A client that follows a redirect lands here and gets what looks like success: a link for the
// host it asked for. Logged, so that a test sees whether any request came.
void RelayService::handleRedirected(const Request &req, Response &res, const ContentReader *reader)
{
    const bool complete = !reader || drain(req, *reader);
    QString apitype = QString::fromStdString(req.get_param_value(RelayProtocol::kApiTypeField));
    if (apitype.isEmpty())
        apitype = QStringLiteral("ali");
    QString file = QString::fromStdString(req.get_param_value("file"));
    if (!isStoredName(file))
        file = QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    Outcome outcome;
    outcome.status = 200;
    outcome.reply = UploadSession::successReply(apitype, uploadConfig_.linkBase + file);
    outcome.bodyRead = complete;
    record(req, outcome);
    setJson(res, 200, outcome.reply.toObject());
    if (!complete)
        endAfterAnswer(req, res);
}

void RelayService::handleImage(const std::string &storedName, Response &res)
{
    const QString name = QString::fromStdString(storedName);
    const QString path = QDir(uploadConfig_.dataDir).filePath(name);
    QFile file(path);
    if (!isStoredName(name) || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)
        || file.size() <= 0) {
        setRefusal(res, 404);
        return;
    }
    const std::string extension = name.section(QLatin1Char('.'), 1).toStdString();
    // No status set: httplib answers 200, or 206 to a Range.
    // X-Content-Type-Options: nosniff is on every answer (the server's default headers).
    // A stored SVG is the uploader's markup and may carry script: opened directly, it runs in an
    // origin of its own with nothing allowed.
    if (extension == imageExtension(ImageKind::Svg) || extension == imageExtension(ImageKind::Svgz))
        res.set_header("Content-Security-Policy", "sandbox");
    res.set_content(file.readAll().toStdString(), mimeTypeForExtension(extension));
}
