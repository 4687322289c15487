// POST /upload.php: the body read part by part into an UploadSession, then the answer, which
// the --misbehave modes and --delay-ms change for tests.
#include "relayservice.h"

#include "framing.h"
#include "replies.h"
#include "tlsconnection.h"

#include "upload/hostcatalogue.h"

#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

constexpr auto kStallFor = std::chrono::seconds(120);
constexpr qint64 kResetAfterBytes = 64 * 1024;
constexpr int kBigReplyBytes = 2 * 1024 * 1024;
constexpr std::size_t kTrickleBytes = 2; // a second
constexpr auto kTrickleInterval = std::chrono::seconds(1);

// Modes whose answer links to the stored file keep it; the others only judge the upload.
bool storesUploads(Misbehave mode)
{
    switch (mode) {
    case Misbehave::None:
    case Misbehave::BigReply:
    case Misbehave::Trickle:
    case Misbehave::Redirect302:
    case Misbehave::Redirect303:
    case Misbehave::Redirect307:
        return true;
    default:
        return false;
    }
}

// A code of the catalogue that is not the one asked for.
QString otherHostCode(const QString &asked)
{
    const QStringList codes = HostCatalogue::codes();
    return codes.first() != asked ? codes.first() : codes.last();
}

} // namespace

void RelayService::handleUpload(const Request &req, Response &res, const ContentReader &reader)
{
    Misbehave mode = options_.misbehave;
    UploadConfig config = uploadConfig_;
    // With a match, uploads that do not match are served and stored as usual.
    config.store = storesUploads(mode) || !options_.misbehaveMatch.empty();
    UploadSession session(config);

    bool resetNow = false;
    const bool complete = readUpload(req, res, reader, session, &mode, &resetNow);
    res.status = -1;
    if (!complete) {
        res.set_header("Connection", "close"); // the body was not read to its end
        if (TlsConnection *connection = TlsConnection::of(req))
            connection->closeAfterAnswer();
    }

    Outcome outcome;
    outcome.parts = session.partsJson();
    outcome.fileBytes = session.fileBytes();
    if (mode == Misbehave::Reset || resetNow || stopping_) {
        drop(req, res, outcome);
        return;
    }
    if (mode != Misbehave::Stall && options_.delayMs > 0
        && !pause(std::chrono::milliseconds(options_.delayMs))) {
        drop(req, res, outcome); // the relay is stopping
        return;
    }
    answerUpload(req, res, session, mode);
}

// Feeds the body to the session. Returns whether it was read to its end; *mode falls back to
// None for a file that --misbehave-match spares.
bool RelayService::readUpload(const Request &req, Response &res, const ContentReader &reader,
    UploadSession &session, Misbehave *mode, bool *resetNow)
{
    if (!Framing::hasBody(req)) {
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
            if (!match.empty() && part.name == "HidoveImage"
                && part.filename.find(match) == std::string::npos)
                *mode = Misbehave::None;
            return pace(req, start, session.bytesReceived())
                && session.beginPart(part.name, part.filename, part.content_type);
        },
        [&](const char *data, std::size_t size) {
            if (*mode == Misbehave::Reset
                && (session.inFilePart() || session.bytesReceived() >= kResetAfterBytes)) {
                *resetNow = true;
                return false;
            }
            return pace(req, start, session.bytesReceived() + qint64(size))
                && session.partData(data, size);
        });
    session.finish(complete, res.status);
    return complete;
}

void RelayService::answerUpload(
    const Request &req, Response &res, const UploadSession &session, Misbehave mode)
{
    Outcome outcome;
    outcome.parts = session.partsJson();
    outcome.fileBytes = session.fileBytes();
    outcome.status = session.status();
    QJsonObject reply = session.reply();
    switch (mode) {
    case Misbehave::Refuse:
        outcome.status = 200;
        reply = UploadSession::refusalReply(403, QStringLiteral("refused"));
        break;
    case Misbehave::Error500:
        outcome.status = 500;
        reply = Replies::refusal(500);
        break;
    case Misbehave::Html:
        outcome.status = 200;
        outcome.rawReply = QStringLiteral("<html><body>Bad Gateway</body></html>");
        record(req, outcome);
        res.status = 200;
        res.set_content(outcome.rawReply.toStdString(), "text/html");
        return;
    case Misbehave::Truncated:
        answerTruncated(req, res, session);
        return;
    case Misbehave::Stall:
        outcome.status = 0; // recorded now, so that a test sees the upload while it stalls
        record(req, outcome);
        if (pause(kStallFor))
            Replies::setRefusal(res, 503, QStringLiteral("stalled"));
        else
            abortAnswer(req, res);
        return;
    case Misbehave::BigReply:
        outcome.status = 200;
        reply.insert(QStringLiteral("padding"), QString(kBigReplyBytes, QLatin1Char('x')));
        break;
    case Misbehave::Trickle:
        outcome.reply = reply;
        answerTrickle(req, res, outcome);
        return;
    case Misbehave::Redirect302:
    case Misbehave::Redirect303:
    case Misbehave::Redirect307:
        answerRedirect(req, res, outcome, session, redirectStatus(mode));
        return;
    case Misbehave::OtherHost:
        outcome.status = 200;
        reply = UploadSession::successReply(
            otherHostCode(session.apitype()), QStringLiteral("https://localhost/i/elsewhere.png"));
        break;
    case Misbehave::None:
    case Misbehave::Reset:
        break;
    }
    outcome.reply = reply;
    record(req, outcome);
    Replies::setJson(res, outcome.status, reply);
}

void RelayService::answerTruncated(const Request &req, Response &res, const UploadSession &session)
{
    const QString apitype = session.apitype().isEmpty() ? QStringLiteral("ali") : session.apitype();
    QString link = session.link();
    if (link.isEmpty())
        link = uploadConfig_.linkBase + QString(64, QLatin1Char('0')) + QStringLiteral(".png");
    const std::string full = Replies::jsonText(UploadSession::successReply(apitype, link));
    const std::string half = full.substr(0, full.size() / 2);
    Outcome outcome;
    outcome.parts = session.partsJson();
    outcome.fileBytes = session.fileBytes();
    outcome.status = 200;
    outcome.rawReply = QString::fromStdString(half);
    record(req, outcome);
    res.status = 200;
    res.set_content(half, Replies::kJsonType);
}

// The whole reply, valid, but so slowly that only a bound on the whole answer ends it.
void RelayService::answerTrickle(const Request &req, Response &res, Outcome outcome)
{
    record(req, outcome);
    const auto text = std::make_shared<std::string>(Replies::jsonText(outcome.reply.toObject()));
    res.status = outcome.status;
    res.set_content_provider(text->size(), Replies::kJsonType,
        [this, text](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            if (offset > 0 && !pause(kTrickleInterval))
                return false;
            return sink.write(text->data() + offset, std::min(length, kTrickleBytes));
        });
}

// The upload is stored, and the answer sends the client on to a URL of this relay that would
// answer it with a success reply.
void RelayService::answerRedirect(
    const Request &req, Response &res, Outcome outcome, const UploadSession &session, int status)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apitype"), session.apitype());
    query.addQueryItem(QStringLiteral("file"), session.storedName());
    QUrl location(QStringLiteral("https://localhost:%1/again/upload.php").arg(port_));
    location.setQuery(query);
    outcome.status = status;
    outcome.reply = Replies::refusal(status);
    record(req, outcome);
    res.set_header("Location", location.toString(QUrl::FullyEncoded).toStdString());
    Replies::setJson(res, status, outcome.reply.toObject());
}

// Ends the connection at once: no answer reaches the client, which sees it closed or reset.
void RelayService::drop(const Request &req, Response &res, Outcome outcome)
{
    outcome.status = 0;
    outcome.reply = QJsonValue::Null;
    record(req, outcome);
    abortAnswer(req, res);
}

void RelayService::abortAnswer(const Request &req, Response &res)
{
    if (TlsConnection *connection = TlsConnection::of(req))
        connection->abort();
    Replies::setRefusal(res, 503, QStringLiteral("connection dropped")); // not delivered
}
