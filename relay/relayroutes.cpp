// Which handler answers which request, the framing refusals, and the small handlers: wrong
// methods, unknown paths, the target of the redirect modes.
#include "relayservice.h"

#include "connections.h"
#include "framing.h"
#include "replies.h"

#include "upload/relayprotocol.h"

#include <QRegularExpression>

#include <regex>

namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

// httplib routes by regular expression: a path taken literally.
std::string literalRoute(const char *path)
{
    return std::regex_replace(std::string(path), std::regex(R"(\.)"), R"(\.)");
}

const std::string kUploadRoute = literalRoute(RelayProtocol::kUploadPath);
const char kImagePath[] = R"(/i/(.*))";
// Where the redirect modes send the client; it answers anything with a success reply.
const char kRedirectedPath[] = R"(/again/upload\.php)";

bool isUploadPath(const Request &req)
{
    return req.path == RelayProtocol::kUploadPath;
}

} // namespace

void RelayService::installRoutes()
{
    httplib::Server &s = *server_;
    s.set_pre_routing_handler(
        [this](const Request &req, Response &res) { return preRoute(req, res); });
    s.set_expect_100_continue_handler(
        [this](const Request &req, Response &res) { return handleExpectContinue(req, res); });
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
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request &req, Response &res) {
        if (res.body.empty() && !res.content_provider_) {
            Replies::setRefusal(res, res.status);
            endAfterAnswer(req, res);
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        res.body.clear();
        res.headers.erase("Content-Type");
        Replies::setRefusal(res, 500);
    });
}

void RelayService::installUploadRoutes()
{
    httplib::Server &s = *server_;
    s.Post(kUploadRoute, [this](const Request &req, Response &res, const ContentReader &reader) {
        handleUpload(req, res, reader);
    });
    const auto wrongMethod
        = [this](const Request &req, Response &res, const ContentReader &reader) {
              handleWrongMethod(req, res, &reader, "POST");
          };
    s.Put(kUploadRoute, wrongMethod);
    s.Patch(kUploadRoute, wrongMethod);
    s.Delete(kUploadRoute, wrongMethod);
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
    httplib::Server &s = *server_;
    s.Get(kImagePath, [this](const Request &req, Response &res) { handleImage(req, res); });
    const auto imageWrongMethod
        = [this](const Request &req, Response &res, const ContentReader &reader) {
              handleWrongMethod(req, res, &reader, "GET, HEAD");
          };
    s.Post(kImagePath, imageWrongMethod);
    s.Put(kImagePath, imageWrongMethod);
    s.Patch(kImagePath, imageWrongMethod);
    s.Delete(kImagePath, imageWrongMethod);

    // Every other path: 404. With a body it is read and dropped here, as httplib would
    // otherwise read it into memory before finding no handler.
    const auto notFound = [](const Request &req, Response &res, const ContentReader &reader) {
        const bool complete = drain(req, reader);
        Replies::setRefusal(res, 404);
        if (!complete)
            endAfterAnswer(req, res);
    };
    s.Post(".*", notFound);
    s.Put(".*", notFound);
    s.Patch(".*", notFound);
    s.Delete(".*", notFound);
}

httplib::Server::HandlerResponse RelayService::preRoute(const Request &req, Response &res)
{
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
    endAfterAnswer(req, res);
    if (isUploadPath(req)) {
        Outcome outcome;
        outcome.status = status;
        outcome.reply = Replies::refusal(status, message);
        record(req, outcome);
    }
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
    Replies::setRefusal(res, 405);
    if (!complete)
        endAfterAnswer(req, res);
    if (isUploadPath(req)) {
        Outcome outcome;
        outcome.status = 405;
        outcome.reply = Replies::refusal(405);
        outcome.bodyRead = complete;
        record(req, outcome);
    }
}

// A client that follows a redirect lands here and gets what looks like success: a link for the
// host it asked for. Logged, so that a test sees whether any request came.
void RelayService::handleRedirected(const Request &req, Response &res, const ContentReader *reader)
{
    static const QRegularExpression stored(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    const bool complete = !reader || drain(req, *reader);
    QString apitype = QString::fromStdString(req.get_param_value(RelayProtocol::kApiTypeField));
    if (apitype.isEmpty())
        apitype = QStringLiteral("ali");
    QString file = QString::fromStdString(req.get_param_value("file"));
    if (!stored.match(file).hasMatch())
        file = QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    Outcome outcome;
    outcome.status = 200;
    outcome.reply = UploadSession::successReply(apitype, uploadConfig_.linkBase + file);
    outcome.bodyRead = complete;
    record(req, outcome);
    Replies::setJson(res, 200, outcome.reply.toObject());
    if (!complete)
        endAfterAnswer(req, res);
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
