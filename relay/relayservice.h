#ifndef RELAYSERVICE_H
#define RELAYSERVICE_H

#include "requestlog.h"
#include "uploadsession.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace httplib {
class SSLServer;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

// The loopback stand-in for the upload relay: HTTPS, POST /upload.php, GET /i/<name>.
class RelayService
{
public:
    enum class Misbehave { None, Refuse, Error500, Html, Truncated, Stall, Reset, BigReply };

    struct Options
    {
        std::string bindHost = "127.0.0.1";
        int port = 0; // 0: any free port
        std::string certFile;
        std::string keyFile;
        QString dataDir;
        QString linkBase; // empty: https://localhost:<port>/i/
        qint64 maxBody = qint64(4) << 30;
        Misbehave misbehave = Misbehave::None;
        std::string misbehaveMatch; // empty: every upload misbehaves
        int delayMs = 0; // every upload's answer waits this long, to keep a batch in flight
    };

    explicit RelayService(Options options);
    ~RelayService();
    RelayService(const RelayService &) = delete;
    RelayService &operator=(const RelayService &) = delete;

    // Makes the data directory, opens the request log, loads the certificate and binds.
    bool bind(QString *error);
    int port() const { return port_; }
    // Serves until stop(); false if the listening socket failed.
    bool run();
    // From any thread, as often as needed (also before run()): ends stalls, stops listening.
    // Returns whether the server has been told to stop (false while it is not running yet).
    bool stop();
    bool stopping() const { return stopping_; }

    static bool parseMisbehave(const QString &text, Misbehave *mode);
    static QString misbehaveName(Misbehave mode);

private:
    void installRoutes();
    void handleUpload(
        const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
    int handleExpectContinue(const httplib::Request &req, httplib::Response &res);
    void handleImage(const httplib::Request &req, httplib::Response &res);
    void rememberConnection(const httplib::Request &req);
    void shutdownConnections();
    void record(const httplib::Request &req, const QJsonArray &parts, int status,
        const QJsonValue &reply, const QString &rawReply = QString());

    Options options_;
    UploadConfig uploadConfig_;
    std::unique_ptr<httplib::SSLServer> server_;
    RequestLog log_;
    int port_ = 0;

    std::atomic<bool> stopping_ {false};
    std::atomic<bool> serverStopped_ {false};
    std::mutex connectionsMutex_;
    std::set<int> connections_; // sockets that carried a request, to end them on stop()
    std::mutex stallMutex_;
    std::condition_variable stallCv_;
};

#endif // RELAYSERVICE_H
