#ifndef NGINXSINK_H
#define NGINXSINK_H

#include "upload/relayendpoint.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// Debian's nginx on loopback as an upload sink that is not the bottleneck: it reads every
// request body to its end and answers each POST /upload.php with one fixed success reply,
// over HTTPS with the test certificates. One process (no master, no daemon), with its
// configuration, logs and temporary files in a directory of its own.
class NginxSink
{
public:
    // What the sink answers: a success with a link under the host code "ali".
    static const char kReply[];
    static const char kLink[];

    struct Counters
    {
        double cpuSeconds = 0; // user + system, from /proc/<pid>/stat
        qint64 bytesRead = 0; // every byte its read calls returned, TLS included (/proc/<pid>/io)
    };
    struct Request
    {
        qint64 connection = 0; // nginx's serial number of the connection that carried it
        int status = 0;
        qint64 contentLength = 0;
    };

    explicit NginxSink(const QString &certsDir);
    ~NginxSink();
    NginxSink(const NginxSink &) = delete;
    NginxSink &operator=(const NginxSink &) = delete;

    // Starts it on a free port and waits (at most 10 s) until it accepts connections.
    bool start();
    void stop();

    int port() const { return m_port; }
    QString caFile() const;
    // host localhost, port(), the test CA pinned.
    RelayEndpoint endpoint() const;
    Counters counters() const;
    // Its access log, oldest first. It logs a request once it has read the body to its end,
    // which may be a moment after the client has its reply.
    QList<Request> requests() const;
    // Waits (at most `limitMs`) until the log holds `count` requests.
    bool waitForRequests(int count, int limitMs = 5000) const;

private:
    QString m_certsDir;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

#endif // NGINXSINK_H
