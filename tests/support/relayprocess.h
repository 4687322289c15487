#ifndef RELAYPROCESS_H
#define RELAYPROCESS_H

#include "upload/relayendpoint.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryDir;

// Runs quorbel-relay, the loopback stand-in for the upload relay, for one test.
//
//   RelayProcess relay;
//   QVERIFY(relay.start());
//   uploader.setEndpoint(relay.endpoint());
//   ... upload ...
//   QCOMPARE(relay.requests().size(), 1);
//   QCOMPARE(relay.fetch(link), expectedBytes);
//
// The relay binary and the certificate directory come from the compile definitions
// QUORBEL_RELAY_BIN and QUORBEL_TEST_CERTS (made by scripts/make-certs).
class RelayProcess
{
public:
    struct Options
    {
        QString misbehave; // empty: normal; else a mode of quorbel-relay --misbehave (its
                           // --help lists them: refuse, error500, ..., trickle, redirect302)
        qint64 maxBody = -1; // -1: the relay's default (4 GiB)
        QString certBase = QStringLiteral("localhost"); // localhost, expired, otherhost, rogue,
                                                        // manyhosts
        int port = 0; // 0: any free port, a fresh one at each start; else this port
        QString dataDir; // empty: a fresh temporary directory owned by the fixture
        QString linkBase; // empty: the relay's default, https://localhost:<port>/i/
        int delayMs = 0; // holds every upload's answer this long
        QString misbehaveMatch; // only files whose name holds this misbehave
        QString refuseMessage; // empty: refuse answers "refused"; else this msg
        qint64 readRate = 0; // upload bodies are read at most this many bytes a second; 0: no limit
    };

    RelayProcess();
    explicit RelayProcess(const Options &options);
    ~RelayProcess(); // stops the relay
    RelayProcess(const RelayProcess &) = delete;
    RelayProcess &operator=(const RelayProcess &) = delete;

    // Starts the relay and waits (at most 10 s) until it listens. False on failure, with the
    // reason given by qWarning (the relay's own stderr goes to the test's stderr). After
    // stop(), start() again brings it back with the same data directory on a fresh port (a
    // port another test may have taken meanwhile is never waited for): port() and endpoint()
    // then name the new one.
    bool start();
    // SIGTERM, then SIGKILL if it has not ended within 5 s.
    void stop();
    // SIGKILL at once (a crash, as the client sees it).
    void kill();
    // SIGTERM without waiting; waitForExit() then says whether it ended as it should.
    void signalStop();
    // SIGSTOP and SIGCONT: a relay that answers nothing for a while, its connections kept
    // open. False when it is not running.
    bool freeze();
    bool thaw();
    // Whether the relay stops by itself within `timeoutMs`: it says "stopped" and exits with
    // status 0 (it is killed otherwise).
    bool waitForExit(int timeoutMs);
    bool isRunning() const;

    int port() const { return port_; }
    // host "localhost", port(), pinnedCaPem = the test CA (ca.pem) — also for the expired,
    // otherhost and rogue certificates, which the client must then refuse.
    RelayEndpoint endpoint() const;
    QString dataDir() const { return dataDir_; }
    // The relay's record of each request to /upload.php (and to /again/upload.php, where the
    // redirect modes point), oldest first (requests.jsonl). Besides method, path, headers,
    // parts, status and reply, each holds contentLength (declared; null if none), bodyBytes
    // (body bytes received) and fileBytes (bytes of the file part; null if none). A request to
    // /dying/slow/... is logged too, as method, path, host (its Host header), inFlightHost and
    // inFlightAll (requests of that mode in flight on its Host and in all, itself counted).
    QList<QJsonObject> requests() const;
    // The bytes a link the relay handed out serves, read from the data directory (no network);
    // empty if the link names no stored file.
    QByteArray fetch(const QString &link) const;
    // Whether `link` serves exactly the bytes the file at `path` holds now.
    bool serves(const QString &link, const QString &path) const;

    static QString relayBinary();
    static QString certsDir();

private:
    Options options_;
    std::unique_ptr<QTemporaryDir> ownDir_;
    QString dataDir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

#endif // RELAYPROCESS_H
