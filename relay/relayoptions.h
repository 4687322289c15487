#ifndef RELAYOPTIONS_H
#define RELAYOPTIONS_H

#include <QString>
#include <QStringList>

#include <string>

// The ways the relay can fail on purpose, for tests.
enum class Misbehave {
    None,
    Refuse,
    Error500,
    Html,
    Truncated,
    Stall,
    Reset,
    BigReply,
    Trickle,
    Redirect302,
    Redirect303,
    Redirect307,
    OtherHost,
    DropReused
};

// The mode's name for --misbehave and the request log.
QString misbehaveName(Misbehave mode);

struct RelayOptions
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
    QString refuseMessage = QStringLiteral("refused"); // the msg that refuse answers with
    int delayMs = 0; // every upload's answer waits this long, to keep a batch in flight
    qint64 readRate = 0; // upload bodies are read at most this many bytes a second; 0: no limit
};

// Reads the command line with QCommandLineParser. Returns -1 when the relay is to run, else the
// status to exit with once the help (0) or a usage error and the help (2) have been printed.
int parseRelayOptions(const QStringList &arguments, RelayOptions *options);

#endif // RELAYOPTIONS_H
