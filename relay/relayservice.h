#ifndef RELAYSERVICE_H
#define RELAYSERVICE_H

#include "relayoptions.h"
#include "requestlog.h"
#include "uploadsession.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The loopback stand-in for the upload relay on httplib's SSLServer: POST /upload.php and
// GET /i/<name>. Its routes live in relayroutes.cpp, uploadroute.cpp, misbehaviour.cpp and
// imageroute.cpp.
class RelayService
{
public:
    explicit RelayService(RelayOptions options);
    ~RelayService();
    RelayService(const RelayService &) = delete;
    RelayService &operator=(const RelayService &) = delete;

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
    httplib::Server::HandlerResponse preRoute(const Request &req, Response &res);
    int handleExpectContinue(const Request &req, Response &res);
    int framingRefusal(const Request &req, QString *message) const;
    void refuseAndClose(const Request &req, Response &res, int status, const QString &message);
    void handleWrongMethod(
        const Request &req, Response &res, const ContentReader *reader, const char *allow);
    void handleRedirected(const Request &req, Response &res, const ContentReader *reader);

    void handleUpload(const Request &req, Response &res, const ContentReader &reader);
    bool readUpload(const Request &req, Response &res, const ContentReader &reader,
        UploadSession &session, Misbehave *mode, bool *resetNow);
    bool readParts(
        const ContentReader &reader, UploadSession &session, Misbehave *mode, bool *resetNow);
    Outcome outcomeOf(const UploadSession &session, bool bodyRead) const;

    // misbehaviour.cpp: the answer to an upload, as --misbehave changes it.
    void answerUpload(const Request &req, Response &res, const UploadSession &session,
        const Outcome &read, Misbehave mode);
    void answerHtml(const Request &req, Response &res, Outcome outcome);
    void answerTruncated(
        const Request &req, Response &res, const UploadSession &session, Outcome outcome);
    void answerStall(const Request &req, Response &res, Outcome outcome);
    void answerTrickle(const Request &req, Response &res, Outcome outcome);
    void answerRedirect(const Request &req, Response &res, const UploadSession &session,
        Outcome outcome, int status);
    // Records the upload as unanswered and ends the connection with no answer.
    void drop(const Request &req, Response &res, Outcome outcome);
    static void abortAnswer(const Request &req, Response &res);

    void handleImage(const Request &req, Response &res);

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
    RequestLog log_;
    int port_ = 0;

    std::atomic<bool> stopping_ {false};
    std::atomic<bool> listenerStopped_ {false};
    std::mutex waitMutex_;
    std::condition_variable waitCv_; // wakes the waits of stall, delay, pace and trickle
};

#endif // RELAYSERVICE_H
