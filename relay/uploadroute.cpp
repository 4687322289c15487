// POST /upload.php: the body read part by part into an UploadSession, and the answer, which the
// --misbehave modes and --delay-ms change for tests.
#include "relayservice.h"

#include "connections.h"

#include "upload/hostcatalogue.h"
#include "upload/relayprotocol.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

constexpr qint64 kResetAfterBytes = 64 * 1024;

// Modes whose answer links to the stored file keep it; the others only judge the upload.
bool storesUploads(Misbehave mode)
{
    return mode == Misbehave::None || mode == Misbehave::BigReply || mode == Misbehave::Trickle
        || mode == Misbehave::Redirect302 || mode == Misbehave::Redirect303
        || mode == Misbehave::Redirect307 || mode == Misbehave::DropReused;
}

constexpr auto kStallFor = std::chrono::seconds(120);
constexpr int kBigReplyBytes = 2 * 1024 * 1024;
constexpr std::size_t kTrickleBytes = 2; // a second
constexpr auto kTrickleInterval = std::chrono::seconds(1);

// A code of the catalogue that is not the one asked for.
QString otherHostCode(const QString &asked)
{
    const QStringList codes = HostCatalogue::codes();
    return codes.first() != asked ? codes.first() : codes.last();
}

// Half of a success reply for the upload, cut in the middle of the JSON.
std::string truncatedReply(const UploadSession &session, const QString &linkBase)
{
    const QString apitype = session.apitype().isEmpty() ? QStringLiteral("ali") : session.apitype();
    QString link = session.link();
    if (link.isEmpty())
        link = linkBase + QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    const std::string full = QJsonDocument(UploadSession::successReply(apitype, link))
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString();
    return full.substr(0, full.size() / 2);
}

} // namespace

void RelayService::handleUpload(const Request &req, Response &res, const ContentReader &reader)
{
    Misbehave mode = options_.misbehave;
    // The first upload of a connection goes through, so that the next one reuses it.
    if (mode == Misbehave::DropReused && (!req.ssl || Connections::countUpload(req.ssl) < 2))
        mode = Misbehave::None;
    UploadConfig config = uploadConfig_;
    // With a match, uploads that do not match are served and stored as usual.
    config.store = storesUploads(mode) || !options_.misbehaveMatch.empty();
    UploadSession session(config);

    const bool complete = readUpload(req, res, reader, session, &mode);
    res.status = -1;
    if (mode == Misbehave::DropReused) {
        dropQuietly(req, res, outcomeOf(session, complete));
        return;
    }
    // A reset, or a stop while the answer waits: no answer at all.
    if (mode == Misbehave::Reset || stopping_
        || (mode != Misbehave::Stall && options_.delayMs > 0
            && !pause(std::chrono::milliseconds(options_.delayMs)))) {
        drop(req, res, outcomeOf(session, complete));
        return;
    }
    answerUpload(req, res, session, outcomeOf(session, complete), mode);
    if (!complete)
        endAfterAnswer(req, res); // the body was not read to its end
}

// Feeds the body to the session. Returns whether it was read to its end; *mode falls back to
// None for a file that --misbehave-match spares.
bool RelayService::readUpload(const Request &req, Response &res, const ContentReader &reader,
    UploadSession &session, Misbehave *mode)
{
    if (!hasBody(req)) {
        session.refuse(400, QStringLiteral("no request body"));
        return true;
    }
    if (!req.is_multipart_form_data()) {
        const bool complete = drain(req, reader);
        if (!complete && res.status == 413)
            session.refuse(413, QStringLiteral("request body too large"));
        else
            session.refuse(400, QStringLiteral("not a multipart/form-data body"));
        return complete;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string &match = options_.misbehaveMatch;
    const bool complete = reader(
        [&](const httplib::MultipartFormData &part) {
            if (!match.empty() && part.name == RelayProtocol::kFilePart
                && part.filename.find(match) == std::string::npos)
                *mode = Misbehave::None;
            return pace(start, session.bytesReceived())
                && session.beginPart(part.name, part.filename, part.content_type);
        },
        [&](const char *data, std::size_t size) {
            if (*mode == Misbehave::Reset
                && (session.inFilePart() || session.bytesReceived() >= kResetAfterBytes))
                return false;
            if (*mode == Misbehave::DropReused && session.bytesReceived() >= kResetAfterBytes)
                return false;
            return pace(start, session.bytesReceived() + qint64(size))
                && session.partData(data, size);
        });
    session.finish(complete, res.status);
    return complete;
}

RelayService::Outcome RelayService::outcomeOf(const UploadSession &session, bool bodyRead)
{
    Outcome outcome;
    outcome.parts = session.partsJson();
    outcome.fileBytes = session.fileBytes();
    outcome.status = session.status();
    outcome.reply = session.reply();
    outcome.bodyRead = bodyRead;
    return outcome;
}

void RelayService::answerUpload(const Request &req, Response &res, const UploadSession &session,
    const Outcome &read, Misbehave mode)
{
    Outcome outcome = read;
    QJsonObject reply = session.reply();
    switch (mode) {
    case Misbehave::Refuse:
        outcome.status = 200;
        reply = UploadSession::refusalReply(403, options_.refuseMessage);
        reply.insert(QStringLiteral("msg"), options_.refuseMessage); // as given, even empty
        break;
    case Misbehave::Error500:
        outcome.status = 500;
        reply = UploadSession::refusalReply(500);
        break;
    case Misbehave::BigReply:
        outcome.status = 200;
        reply.insert(QStringLiteral("padding"), QString(kBigReplyBytes, QLatin1Char('x')));
        break;
    case Misbehave::OtherHost:
        outcome.status = 200;
        reply = UploadSession::successReply(
            otherHostCode(session.apitype()), QStringLiteral("https://localhost/i/elsewhere.png"));
        break;
    case Misbehave::Html:
        return answerRaw(req, res, outcome, "<html><body>Bad Gateway</body></html>", "text/html");
    case Misbehave::Truncated:
        return answerRaw(
            req, res, outcome, truncatedReply(session, uploadConfig_.linkBase), "application/json");
    case Misbehave::Stall:
        return drop(req, res, outcome, kStallFor);
    case Misbehave::Trickle:
        return answerTrickle(req, res, outcome);
    case Misbehave::Redirect302:
        return answerRedirect(req, res, session, outcome, 302);
    case Misbehave::Redirect303:
        return answerRedirect(req, res, session, outcome, 303);
    case Misbehave::Redirect307:
        return answerRedirect(req, res, session, outcome, 307);
    case Misbehave::None:
    case Misbehave::Reset:
    case Misbehave::DropReused:
        break;
    }
    outcome.reply = reply;
    record(req, outcome);
    setJson(res, outcome.status, reply);
}

// A 200 whose body is not the JSON reply.
void RelayService::answerRaw(
    const Request &req, Response &res, Outcome outcome, const std::string &body, const char *type)
{
    outcome.status = 200;
    outcome.reply = QJsonValue::Null;
    outcome.rawReply = QString::fromStdString(body);
    record(req, outcome);
    res.status = 200;
    res.set_content(body, type);
}

// The whole reply, valid, but so slowly that only a bound on the whole answer ends it.
void RelayService::answerTrickle(const Request &req, Response &res, Outcome outcome)
{
    record(req, outcome);
    const auto text = std::make_shared<std::string>(jsonText(outcome.reply.toObject()));
    res.status = outcome.status;
    res.set_content_provider(text->size(), "application/json",
        [this, text](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            if (offset > 0 && !pause(kTrickleInterval))
                return false;
            return sink.write(text->data() + offset, std::min(length, kTrickleBytes));
        });
}

// The upload is stored, and the answer sends the client on to a URL of this relay that would
// answer it with a success reply.
void RelayService::answerRedirect(
    const Request &req, Response &res, const UploadSession &session, Outcome outcome, int status)
{
    QUrlQuery query;
    query.addQueryItem(QLatin1String(RelayProtocol::kApiTypeField), session.apitype());
    query.addQueryItem(QStringLiteral("file"), session.storedName());
    QUrl location(QStringLiteral("https://localhost:%1/again/upload.php").arg(port_));
    location.setQuery(query);
    outcome.status = status;
    outcome.reply = UploadSession::refusalReply(status);
    record(req, outcome);
    res.set_header("Location", location.toString(QUrl::FullyEncoded).toStdString());
    setJson(res, status, outcome.reply.toObject());
}

// Recorded as unanswered at once, so that a test sees a stalled upload while it stalls. No
// answer reaches the client, which sees the connection closed or reset, unless a stall ends.
void RelayService::drop(
    const Request &req, Response &res, Outcome outcome, std::chrono::milliseconds stall)
{
    outcome.status = 0;
    outcome.reply = QJsonValue::Null;
    record(req, outcome);
    if (stall.count() > 0 && pause(stall)) {
        setRefusal(res, 503, QStringLiteral("stalled"));
        return;
    }
    if (req.ssl)
        Connections::reset(req.ssl);
    setRefusal(res, 503, QStringLiteral("connection dropped")); // not delivered
}

// As a server that timed out an idle connection just as the client reused it: close_notify and
// a FIN, no answer, what the client still sends read and dropped.
void RelayService::dropQuietly(const Request &req, Response &res, Outcome outcome)
{
    outcome.status = 0;
    outcome.reply = QJsonValue::Null;
    record(req, outcome);
    Connections::finishAfterAnswer(req.ssl);
    setRefusal(res, 503, QStringLiteral("connection dropped")); // not delivered
}
