// POST /upload.php: the body read part by part into an UploadSession; misbehaviour.cpp answers.
#include "relayservice.h"

#include "framing.h"

#include "upload/relayprotocol.h"

namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

constexpr qint64 kResetAfterBytes = 64 * 1024;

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
    if (mode == Misbehave::Reset || resetNow || stopping_) {
        drop(req, res, outcomeOf(session, complete));
        return;
    }
    if (mode != Misbehave::Stall && options_.delayMs > 0
        && !pause(std::chrono::milliseconds(options_.delayMs))) {
        drop(req, res, outcomeOf(session, complete)); // the relay is stopping
        return;
    }
    answerUpload(req, res, session, outcomeOf(session, complete), mode);
    if (!complete)
        endAfterAnswer(req, res); // the body was not read to its end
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
    const bool complete = readParts(reader, session, mode, resetNow);
    session.finish(complete, res.status);
    return complete;
}

bool RelayService::readParts(
    const ContentReader &reader, UploadSession &session, Misbehave *mode, bool *resetNow)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string &match = options_.misbehaveMatch;
    return reader(
        [&](const httplib::MultipartFormData &part) {
            if (!match.empty() && part.name == RelayProtocol::kFilePart
                && part.filename.find(match) == std::string::npos)
                *mode = Misbehave::None;
            return pace(start, session.bytesReceived())
                && session.beginPart(part.name, part.filename, part.content_type);
        },
        [&](const char *data, std::size_t size) {
            if (*mode == Misbehave::Reset
                && (session.inFilePart() || session.bytesReceived() >= kResetAfterBytes)) {
                *resetNow = true;
                return false;
            }
            return pace(start, session.bytesReceived() + qint64(size))
                && session.partData(data, size);
        });
}

RelayService::Outcome RelayService::outcomeOf(const UploadSession &session, bool bodyRead) const
{
    Outcome outcome;
    outcome.parts = session.partsJson();
    outcome.fileBytes = session.fileBytes();
    outcome.status = session.status();
    outcome.reply = session.reply();
    outcome.bodyRead = bodyRead;
    return outcome;
}
