// The answer to an upload, which the --misbehave modes and --delay-ms change for tests.
#include "relayservice.h"

#include "connections.h"
#include "replies.h"

#include "upload/hostcatalogue.h"
#include "upload/relayprotocol.h"

#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

using httplib::Request;
using httplib::Response;

constexpr auto kStallFor = std::chrono::seconds(120);
constexpr int kBigReplyBytes = 2 * 1024 * 1024;
constexpr std::size_t kTrickleBytes = 2; // a second
constexpr auto kTrickleInterval = std::chrono::seconds(1);

// A code of the catalogue that is not the one asked for.
QString otherHostCode(const QString &asked)
{
    // The catalogue's first code, unless that is the one asked for, then its last: with codes a, b
    // and c, asking for a gives c and asking for b gives a. The list must not be empty, and needs
    // two codes for the result to differ.
    const QStringList codes = HostCatalogue::codes();
    return codes.first() != asked ? codes.first() : codes.last();
}

} // namespace

// Starts from the outcome of reading the upload and the session's own reply, then lets the mode
// replace either. Modes that break out of the switch share the record and send steps at its end;
// those that return go through a helper that records and answers by itself.
void RelayService::answerUpload(const Request &req, Response &res, const UploadSession &session,
    const Outcome &read, Misbehave mode)
{
    Outcome outcome = read;
    QJsonObject reply = session.reply();
    switch (mode) {
    case Misbehave::Refuse:
        outcome.status = 200;
        // The 403 goes only into the JSON body while the HTTP status stays 200, so a client has to
        // read the body to notice the refusal.
        reply = UploadSession::refusalReply(403, options_.refuseMessage);
        break;
    case Misbehave::Error500:
        outcome.status = 500;
        reply = Replies::refusal(500);
        break;
    case Misbehave::BigReply:
        outcome.status = 200;
        // The session's own fields stay, so the reply is still valid JSON, just over 2,097,152
        // bytes long. The padding also ends up in the log line, as the whole reply is recorded.
        reply.insert(QStringLiteral("padding"), QString(kBigReplyBytes, QLatin1Char('x')));
        break;
    case Misbehave::OtherHost:
        outcome.status = 200;
        reply = UploadSession::successReply(
            otherHostCode(session.apitype()), QStringLiteral("https://localhost/i/elsewhere.png"));
        break;
    case Misbehave::Html:
        return answerHtml(req, res, outcome);
    case Misbehave::Truncated:
        return answerTruncated(req, res, session, outcome);
    case Misbehave::Stall:
        return answerStall(req, res, outcome);
    case Misbehave::Trickle:
        return answerTrickle(req, res, outcome);
    case Misbehave::Redirect302:
    case Misbehave::Redirect303:
    case Misbehave::Redirect307:
        return answerRedirect(req, res, session, outcome, redirectStatus(mode));
    case Misbehave::None:
    // Nothing is altered for these two modes. A mode without a case in this switch gets the same
    // unchanged answer.
    case Misbehave::Reset:
        break;
    }
    outcome.reply = reply;
    // Recorded before the answer is set, so a client that has the answer can already find its line
    // in the log.
    record(req, outcome);
    Replies::setJson(res, outcome.status, reply);
}

void RelayService::answerHtml(const Request &req, Response &res, Outcome outcome)
{
    outcome.status = 200;
    // The body is not JSON, so the log gets a null reply and record() writes the text itself as
    // reply_raw.
    outcome.reply = QJsonValue::Null;
    outcome.rawReply = QStringLiteral("<html><body>Bad Gateway</body></html>");
    record(req, outcome);
    res.status = 200;
    res.set_content(outcome.rawReply.toStdString(), "text/html");
}

void RelayService::answerTruncated(
    const Request &req, Response &res, const UploadSession &session, Outcome outcome)
{
    // A session without a type or link still gets plausible ones here, since the full text must be
    // a success reply before it is cut.
    const QString apitype = session.apitype().isEmpty() ? QStringLiteral("ali") : session.apitype();
    QString link = session.link();
    if (link.isEmpty())
        link = uploadConfig_.linkBase + QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    const std::string full = Replies::jsonText(UploadSession::successReply(apitype, link));
    // Half the bytes, rounded down: 301 become 150. The closing brace is lost, so the JSON cannot
    // be parsed, yet the HTTP answer is complete because its length is that of the half.
    const std::string half = full.substr(0, full.size() / 2);
    outcome.status = 200;
    outcome.reply = QJsonValue::Null;
    outcome.rawReply = QString::fromStdString(half);
    record(req, outcome);
    res.status = 200;
    res.set_content(half, Replies::kJsonType);
}

// Recorded at once, so that a test sees the upload while it stalls.
void RelayService::answerStall(const Request &req, Response &res, Outcome outcome)
{
    // Status 0 stands for no answer sent. The 503 that may follow the full wait is not logged
    // again.
    outcome.status = 0;
    outcome.reply = QJsonValue::Null;
    record(req, outcome);
    // pause() returns true only once all 120 seconds have passed. A stop() wakes it early with
    // false, and the connection is then cut, so a stalled upload does not hold up the shutdown.
    if (pause(kStallFor))
        Replies::setRefusal(res, 503, QStringLiteral("stalled"));
    else
        abortAnswer(req, res);
}

// The whole reply, valid, but so slowly that only a bound on the whole answer ends it.
void RelayService::answerTrickle(const Request &req, Response &res, Outcome outcome)
{
    record(req, outcome);
    // Shared with the provider below, which httplib calls after this method has returned; a local
    // string would be gone by then.
    const auto text = std::make_shared<std::string>(Replies::jsonText(outcome.reply.toObject()));
    res.status = outcome.status;
    // The full size is declared at the start and the provider is called until that much is
    // written. A 300-byte reply takes 150 calls with 149 pauses between them, about two and a half
    // minutes.
    res.set_content_provider(text->size(), Replies::kJsonType,
        [this, text](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            // The first bytes go out without a wait. Later, a stop() makes pause() return false,
            // and failing the provider ends the connection.
            if (offset > 0 && !pause(kTrickleInterval))
                return false;
            // The smaller of the two keeps the last write inside the text: of 301 bytes, the final
            // call sends one.
            return sink.write(text->data() + offset, std::min(length, kTrickleBytes));
        });
}

// The upload is stored, and the answer sends the client on to a URL of this relay that would
// answer it with a success reply.
void RelayService::answerRedirect(
    const Request &req, Response &res, const UploadSession &session, Outcome outcome, int status)
{
    QUrlQuery query;
    // Both values travel in the query because handleRedirected() keeps no state: it builds its
    // link from them alone.
    query.addQueryItem(QLatin1String(RelayProtocol::kApiTypeField), session.apitype());
    query.addQueryItem(QStringLiteral("file"), session.storedName());
    // Uses the port really bound, which differs from the option when that was 0.
    QUrl location(QStringLiteral("https://localhost:%1/again/upload.php").arg(port_));
    location.setQuery(query);
    outcome.status = status;
    outcome.reply = Replies::refusal(status);
    record(req, outcome);
    res.set_header("Location", location.toString(QUrl::FullyEncoded).toStdString());
    Replies::setJson(res, status, outcome.reply.toObject());
}

// Closes an upload's connection without an answer. The log line is written first, so it is there
// by the time the client sees the connection end.
void RelayService::drop(const Request &req, Response &res, Outcome outcome)
{
    outcome.status = 0;
    outcome.reply = QJsonValue::Null;
    record(req, outcome);
    abortAnswer(req, res);
}

// Ends the connection at once: no answer reaches the client, which sees it closed or reset.
void RelayService::abortAnswer(const Request &req, Response &res)
{
    if (req.ssl)
        Connections::reset(req.ssl);
    Replies::setRefusal(res, 503, QStringLiteral("connection dropped")); // not delivered
}
