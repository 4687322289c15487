// What a dying image host does to a link it once handed out, for the link checker's tests:
// GET or HEAD /dying/<mode>/<sha256>.<ext> serves the stored image as /i/ does, or fails as
// <mode> says. (A stored file removed answers 404 under /i/ already.)
//   gone     410 Gone
//   page     a redirect to an HTML page, as hosts put a placeholder where a picture was
//   hang     no answer until the relay stops (or a minute has passed)
//   reset    the connection is reset before any answer
//   nohead   HEAD is refused (405), a GET serves the image and honours a one-byte range
//   resized  the image with bytes added, as if the host had made it over
//   slow     the image after a second; the request log tells how many requests were in flight
//            on its Host and on the whole relay as it came
// GET or HEAD /dying/status/<nnn>/<name> answers that status (400 to 599), as a host that forbids
// hot-linking, is overloaded or has failed does.
// GET or HEAD /dying/hops/<n>/<path> redirects n times in all, the last time to /<path>
// (i/... or dying/...), as hosts chain their CDNs.
#include "relayservice.h"

#include "connections.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char kDyingPath[] = R"(/dying/([a-z]+)/(.*))";
const char kHopsPath[] = R"(/dying/hops/([0-9]{1,2})/((i|dying)/.*))";
const char kStatusPath[] = R"(/dying/status/([45][0-9][0-9])/.*)";
const char kPlaceholderPath[] = "/dying/page.html";
const char kPlaceholder[] = "<!doctype html><title>Image not found</title><p>This image is gone.";
constexpr std::chrono::seconds kHangAtMost {60};
// Long enough for a checker to open every connection it is allowed to while the first waits.
constexpr std::chrono::seconds kSlowHold {1};

} // namespace

void RelayService::installDyingRoutes()
{
    httplib::Server &s = *server_;
    s.Get(kPlaceholderPath, [](const Request &, Response &res) {
        res.set_content(kPlaceholder, "text/html; charset=utf-8");
    });
    s.Get(kHopsPath, [](const Request &req, Response &res) {
        const int left = std::stoi(req.matches[1].str());
        const std::string rest = req.matches[2].str();
        res.set_redirect(
            left > 1 ? "/dying/hops/" + std::to_string(left - 1) + "/" + rest : "/" + rest, 302);
    });
    s.Get(kStatusPath, [](const Request &req, Response &res) {
        setRefusal(res, std::stoi(req.matches[1].str()));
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
    } else if (mode == "slow") {
        handleSlow(req, res);
    } else if (mode == "nohead" || mode == "resized") {
        handleImage(req.matches[2].str(), res);
        if (mode == "resized" && res.get_header_value("Content-Type").rfind("image/", 0) == 0)
            res.set_content(res.body + "made over", res.get_header_value("Content-Type"));
    } else {
        setRefusal(res, 404);
    }
}

void RelayService::handleSlow(const Request &req, Response &res)
{
    const std::string host = req.get_header_value("Host");
    QJsonObject o {{QStringLiteral("method"), QString::fromStdString(req.method)},
        {QStringLiteral("path"), QString::fromStdString(req.path)},
        {QStringLiteral("host"), QString::fromStdString(host)}};
    {
        std::lock_guard<std::mutex> lock(flightMutex_);
        o.insert(QStringLiteral("inFlightHost"), ++inFlight_[host]);
        o.insert(QStringLiteral("inFlightAll"), ++inFlightAll_);
    }
    {
        const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.write(line);
        log_.flush();
    }
    const bool held = pause(kSlowHold);
    {
        std::lock_guard<std::mutex> lock(flightMutex_);
        --inFlight_[host];
        --inFlightAll_;
    }
    if (held)
        handleImage(req.matches[2].str(), res);
    else
        setRefusal(res, 503, QStringLiteral("stopping"));
}
