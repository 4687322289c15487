#ifndef RELAYSERVICE_H
#define RELAYSERVICE_H

#include "relayoptions.h"
#include "uploadsession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

// The loopback stand-in for the upload relay on httplib's SSLServer: POST /upload.php and
// GET /i/<name>. Its routes live in relayroutes.cpp and uploadroute.cpp; framing.cpp judges
// where a request's body ends.
class RelayService
{
public:
    explicit RelayService(RelayOptions options);

    // Makes the data directory, removes what a killed run left there, opens the request log,
    // loads the certificate and binds.
    bool bind(QString *error);
    int port() const { return port_; }
    // Serves until stop(); false if the listening socket failed.
    bool run();
    // From any thread, again until run() has returned: wakes every wait, ends every
    // connection and stops listening.
    void stop();
    bool stopping() const { return stopping_; }

private:
    using Request = httplib::Request;
    using Response = httplib::Response;
    using ContentReader = httplib::ContentReader;

    // What the request log says about one request, beside the request itself.
    struct Outcome
    {
        QJsonArray parts;
        int status = 0; // 0: no answer was sent
        QJsonValue reply = QJsonValue::Null;
        QString rawReply; // a body that is not the JSON reply, as sent
        qint64 fileBytes = -1; // size of the file part; -1: none
        bool bodyRead = false; // the body was read to the end its framing gives
    };

    void configure();
    void installRoutes();
    void installUploadRoutes();
    void installOtherRoutes();
    // Refuses (400 or 413) a request whose body cannot be read and returns the status; else 0.
    int refuseBadFraming(const Request &req, Response &res);
    // Logs a refusal of a request to the upload path; other paths are not logged.
    void recordRefusal(const Request &req, int status, const QString &message, bool bodyRead);
    void handleWrongMethod(
        const Request &req, Response &res, const ContentReader *reader, const char *allow);
    void handleRedirected(const Request &req, Response &res, const ContentReader *reader);

    void handleUpload(const Request &req, Response &res, const ContentReader &reader);
    bool readUpload(const Request &req, Response &res, const ContentReader &reader,
        UploadSession &session, Misbehave *mode);
    static Outcome outcomeOf(const UploadSession &session, bool bodyRead);

    // The answer to an upload, as --misbehave changes it.
    void answerUpload(const Request &req, Response &res, const UploadSession &session,
        const Outcome &read, Misbehave mode);
    void answerRaw(const Request &req, Response &res, Outcome outcome, const std::string &body,
        const char *type);
    void answerTrickle(const Request &req, Response &res, Outcome outcome);
    void answerRedirect(const Request &req, Response &res, const UploadSession &session,
        Outcome outcome, int status);
    // Records the upload as unanswered and closes the connection without an answer or a reset.
    void dropQuietly(const Request &req, Response &res, Outcome outcome);
    // Records the upload as unanswered and ends the connection with no answer, after `stall`
    // unless the relay stops first.
    void drop(const Request &req, Response &res, Outcome outcome,
        std::chrono::milliseconds stall = std::chrono::milliseconds(0));

    // The stored image `name` (<sha256>.<ext>), or 404; httplib answers a Range itself.
    void handleImage(const std::string &name, Response &res);
    // dyingroutes.cpp: /dying/<mode>/<name>, a link as a dying host serves it.
    void installDyingRoutes();
    void handleDying(const Request &req, Response &res);
    // Holds the answer a while and logs how many requests were in flight as it came.
    void handleSlow(const Request &req, Response &res);

    // framing.cpp. A body follows the headers (RFC 9112: a length or chunked coding announces it).
    static bool hasBody(const Request &req);
    // The declared Content-Length, or -1 when there is none or it is not a length.
    static qint64 contentLength(const Request &req);

    // Every answer is a JSON object; a refusal is UploadSession::refusalReply().
    static std::string jsonText(const QJsonObject &object);
    static void setJson(Response &res, int status, const QJsonObject &reply);
    static void setRefusal(Response &res, int status, const QString &message = QString());

    // Reads the rest of a body and throws it away; false if it did not end well.
    static bool drain(const Request &req, const ContentReader &reader);
    // The answer set in `res` goes out, then the connection ends.
    static void endAfterAnswer(const Request &req, Response &res);
    // Waits `duration`, or less when the relay stops; false when it stops.
    bool pause(std::chrono::milliseconds duration);
    // Holds an upload's body to --read-rate; false when the relay stops.
    bool pace(std::chrono::steady_clock::time_point start, qint64 read);
    void record(const Request &req, const Outcome &outcome);

    RelayOptions options_;
    UploadConfig uploadConfig_;
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::mutex logMutex_;
    QFile log_; // requests.jsonl

    std::atomic<bool> stopping_ {false};
    std::atomic<bool> listenerStopped_ {false};
    std::mutex waitMutex_;
    std::condition_variable waitCv_; // wakes the waits of stall, delay, pace and trickle

    std::mutex flightMutex_;
    std::map<std::string, int> inFlight_; // requests of the slow dying mode, by Host
    int inFlightAll_ = 0;
};

#endif // RELAYSERVICE_H
