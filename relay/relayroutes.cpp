// Which handler answers which request, and the small handlers: wrong methods, unknown paths,
// the target of the redirect modes.
#include "relayservice.h"

#include "framing.h"
#include "replies.h"
#include "tlsserver.h"

#include <QRegularExpression>

namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

const char kUploadPath[] = R"(/upload\.php)";
const char kImagePath[] = R"(/i/(.*))";
// Where the redirect modes send the client; it answers anything with a success reply.
const char kRedirectedPath[] = R"(/again/upload\.php)";

void closeUnlessRead(const Request &req, Response &res, bool complete)
{
    if (complete)
        return;
    res.set_header("Connection", "close");
    if (TlsConnection *connection = TlsConnection::of(req))
        connection->closeAfterAnswer();
}

} // namespace

void RelayService::installRoutes()
{
    httplib::Server &s = *server_;
    s.set_pre_routing_handler(
        [this](const Request &req, Response &res) { return preRoute(req, res); });
    s.set_expect_100_continue_handler(
        [this](const Request &req, Response &res) { return handleExpectContinue(req, res); });
    // An answer that ends the connection does not offer to keep it.
    s.set_post_routing_handler([](const Request &, Response &res) {
        if (res.get_header_value("Connection") == "close")
            res.headers.erase("Keep-Alive");
    });
    installUploadRoutes();
    installOtherRoutes();

    // Every answer carries a JSON body, httplib's own errors too.
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const Request &, Response &res) {
        if (res.body.empty() && !res.content_provider_)
            Replies::setRefusal(res, res.status);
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
    s.Post(kUploadPath, [this](const Request &req, Response &res, const ContentReader &reader) {
        handleUpload(req, res, reader);
    });
    const auto wrongMethod
        = [this](const Request &req, Response &res, const ContentReader &reader) {
              handleWrongMethod(req, res, &reader, "POST");
          };
    s.Put(kUploadPath, wrongMethod);
    s.Patch(kUploadPath, wrongMethod);
    s.Delete(kUploadPath, wrongMethod);
    const auto wrongMethodNoBody = [this](const Request &req, Response &res) {
        handleWrongMethod(req, res, nullptr, "POST");
    };
    s.Get(kUploadPath, wrongMethodNoBody);
    s.Options(kUploadPath, wrongMethodNoBody);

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
        closeUnlessRead(req, res, complete);
    };
    s.Post(".*", notFound);
    s.Put(".*", notFound);
    s.Patch(".*", notFound);
    s.Delete(".*", notFound);
}

void RelayService::handleWrongMethod(
    const Request &req, Response &res, const ContentReader *reader, const char *allow)
{
    const bool complete = !reader || drain(req, *reader);
    res.set_header("Allow", allow);
    Replies::setRefusal(res, 405);
    closeUnlessRead(req, res, complete);
    if (req.path == "/upload.php") {
        Outcome outcome;
        outcome.status = 405;
        outcome.reply = Replies::refusal(405);
        record(req, outcome);
    }
}

// A client that follows a redirect lands here and gets what looks like success: a link for the
// host it asked for. Logged, so that a test sees whether any request came.
void RelayService::handleRedirected(const Request &req, Response &res, const ContentReader *reader)
{
    static const QRegularExpression stored(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    const bool complete = !reader || drain(req, *reader);
    closeUnlessRead(req, res, complete);
    QString apitype = QString::fromStdString(req.get_param_value("apitype"));
    if (apitype.isEmpty())
        apitype = QStringLiteral("ali");
    QString file = QString::fromStdString(req.get_param_value("file"));
    if (!stored.match(file).hasMatch())
        file = QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    Outcome outcome;
    outcome.status = 200;
    outcome.reply = UploadSession::successReply(apitype, uploadConfig_.linkBase + file);
    record(req, outcome);
    Replies::setJson(res, 200, outcome.reply.toObject());
}
