// What a dying image host does to a link it once handed out, for the link checker's tests:
// GET or HEAD /dying/<mode>/<sha256>.<ext> serves the stored image as /i/ does, or fails as
// <mode> says. (A stored file removed answers 404 under /i/ already.)
//   gone     410 Gone
//   page     a redirect to an HTML page, as hosts put a placeholder where a picture was
//   hang     no answer until the relay stops (or a minute has passed)
//   reset    the connection is reset before any answer
//   nohead   HEAD is refused (405), a GET serves the image and honours a one-byte range
//   resized  the image with bytes added, as if the host had made it over
#include "relayservice.h"

#include "connections.h"

namespace {

const char kDyingPath[] = R"(/dying/([a-z]+)/(.*))";
const char kPlaceholderPath[] = "/dying/page.html";
const char kPlaceholder[] = "<!doctype html><title>Image not found</title><p>This image is gone.";
constexpr std::chrono::seconds kHangAtMost {60};

} // namespace

void RelayService::installDyingRoutes()
{
    httplib::Server &s = *server_;
    s.Get(kPlaceholderPath, [](const Request &, Response &res) {
        res.set_content(kPlaceholder, "text/html; charset=utf-8");
    });
    s.Get(kDyingPath, [this](const Request &req, Response &res) { handleDying(req, res); });
}

void RelayService::handleDying(const Request &req, Response &res)
{
    const std::string mode = req.matches[1].str();
    if (mode == "gone") {
        setRefusal(res, 410);
    } else if (mode == "page") {
        res.set_redirect(kPlaceholderPath, 302);
    } else if (mode == "hang") {
        pause(kHangAtMost);
        if (req.ssl)
            Connections::reset(req.ssl);
        setRefusal(res, 503, QStringLiteral("hung"));
    } else if (mode == "reset") {
        if (req.ssl)
            Connections::reset(req.ssl);
        setRefusal(res, 503, QStringLiteral("connection reset")); // not delivered
    } else if (mode == "nohead" && req.method == "HEAD") {
        res.set_header("Allow", "GET");
        setRefusal(res, 405);
    } else if (mode == "nohead" || mode == "resized") {
        handleImage(req.matches[2].str(), res);
        if (mode == "resized" && res.get_header_value("Content-Type").rfind("image/", 0) == 0)
            res.set_content(res.body + "made over", res.get_header_value("Content-Type"));
    } else {
        setRefusal(res, 404);
    }
}
