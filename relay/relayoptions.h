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
};

bool parseMisbehave(const QString &text, Misbehave *mode);
QString misbehaveName(Misbehave mode);
// The status a redirect mode answers with; 0 for the other modes.
int redirectStatus(Misbehave mode);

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

// The command line, read with QCommandLineParser. exitNow: --help was given (status 0) or the
// line is wrong (status 2, error says why); the caller prints usage and exits.
struct ParsedOptions
{
    RelayOptions options;
    bool exitNow = false;
    int status = 0;
    QString error;
    QString usage; // the help text
};
ParsedOptions parseRelayOptions(const QStringList &arguments);

#endif // RELAYOPTIONS_H
