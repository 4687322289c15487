#include "relayoptions.h"

#include <QCommandLineParser>

namespace {

struct ModeName
{
    const char *name;
    Misbehave mode;
};

const ModeName kModes[] = {{"none", Misbehave::None}, {"refuse", Misbehave::Refuse},
    {"error500", Misbehave::Error500}, {"html", Misbehave::Html},
    {"truncated", Misbehave::Truncated}, {"stall", Misbehave::Stall}, {"reset", Misbehave::Reset},
    {"bigreply", Misbehave::BigReply}, {"trickle", Misbehave::Trickle},
    {"redirect302", Misbehave::Redirect302}, {"redirect303", Misbehave::Redirect303},
    {"redirect307", Misbehave::Redirect307}, {"otherhost", Misbehave::OtherHost}};

const char kDescription[] = "Loopback stand-in for the HTTPS upload relay, for tests and "
                            "development.\nPrints \"listening on <port>\" once it accepts "
                            "connections; SIGINT or SIGTERM stop it, and it prints "
                            "\"stopped\" (status 0).";

const char kModesHelp[]
    = "Fail on purpose: refuse (200 with a refusal), error500, html (a proxy's error page), "
      "truncated (half a JSON reply), stall (no answer until stopped), reset (the connection is "
      "reset in the body), bigreply (a 2 MiB reply), trickle (a success reply at 2 bytes a "
      "second), redirect302, redirect303 or redirect307 (the upload is stored and answered with "
      "a redirect to /again/upload.php of this relay, which answers any request with a success "
      "reply and logs it), otherhost (a success whose link is under another host's code).";

bool toCount(const QString &text, qint64 min, qint64 *out)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < min)
        return false;
    *out = n;
    return true;
}

} // namespace

bool parseMisbehave(const QString &text, Misbehave *mode)
{
    if (text.isEmpty()) {
        *mode = Misbehave::None;
        return true;
    }
    for (const ModeName &m : kModes) {
        if (text == QLatin1String(m.name)) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

QString misbehaveName(Misbehave mode)
{
    for (const ModeName &m : kModes) {
        if (m.mode == mode)
            return QString::fromLatin1(m.name);
    }
    return QString();
}

int redirectStatus(Misbehave mode)
{
    switch (mode) {
    case Misbehave::Redirect302:
        return 302;
    case Misbehave::Redirect303:
        return 303;
    case Misbehave::Redirect307:
        return 307;
    default:
        return 0;
    }
}

namespace {

// The options, declared once: the parser prints them for --help in this order.
struct Declared
{
    QCommandLineOption help {QStringList {"h", "help"}, "Show this help and exit."};
    QCommandLineOption port {"port", "TCP port; 0 picks a free one (required).", "N"};
    QCommandLineOption cert {"cert", "PEM certificate chain (required).", "FILE"};
    QCommandLineOption key {"key", "PEM private key (required).", "FILE"};
    QCommandLineOption dataDir {"data-dir", "Stored images and requests.jsonl (required).", "DIR"};
    QCommandLineOption bind {
        "bind", "Address to listen on (default 127.0.0.1).", "ADDRESS", "127.0.0.1"};
    QCommandLineOption linkBase {
        "link-base", "Links are URL<sha256>.<ext> (default https://localhost:<port>/i/).", "URL"};
    QCommandLineOption maxBody {"max-body", "Largest upload accepted (default 4 GiB).", "BYTES"};
    QCommandLineOption misbehave {"misbehave", QString::fromLatin1(kModesHelp), "MODE"};
    QCommandLineOption match {
        "misbehave-match", "Misbehave only for files whose name holds TEXT.", "TEXT"};
    QCommandLineOption refuseMessage {
        "refuse-message", "The msg that refuse answers with (default \"refused\").", "TEXT"};
    QCommandLineOption delay {"delay-ms", "Hold every upload's answer for N ms.", "N"};
    QCommandLineOption readRate {"read-rate",
        "Read each upload's body at no more than BYTES a second (0: no limit).", "BYTES"};

    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({help, port, cert, key, dataDir, bind, linkBase, maxBody, misbehave,
            match, refuseMessage, delay, readRate});
    }
};

// The values of a parsed line; an empty text, or what is wrong with it.
QString readValues(const QCommandLineParser &parser, const Declared &d, RelayOptions *o)
{
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]);
    if (!parser.isSet(d.port) || !parser.isSet(d.cert) || !parser.isSet(d.key)
        || !parser.isSet(d.dataDir))
        return QStringLiteral("--port, --cert, --key and --data-dir are required");
    qint64 n = 0;
    if (!toCount(parser.value(d.port), 0, &n) || n > 65535)
        return QStringLiteral("bad --port '%1'").arg(parser.value(d.port));
    o->port = int(n);
    o->certFile = parser.value(d.cert).toLocal8Bit().toStdString();
    o->keyFile = parser.value(d.key).toLocal8Bit().toStdString();
    o->dataDir = parser.value(d.dataDir);
    o->bindHost = parser.value(d.bind).toStdString();
    o->linkBase = parser.value(d.linkBase);
    if (parser.isSet(d.maxBody) && !toCount(parser.value(d.maxBody), 1, &o->maxBody))
        return QStringLiteral("bad --max-body '%1'").arg(parser.value(d.maxBody));
    if (!parseMisbehave(parser.value(d.misbehave), &o->misbehave))
        return QStringLiteral("unknown --misbehave mode '%1'").arg(parser.value(d.misbehave));
    o->misbehaveMatch = parser.value(d.match).toStdString();
    if (parser.isSet(d.refuseMessage))
        o->refuseMessage = parser.value(d.refuseMessage);
    n = 0;
    if (parser.isSet(d.delay) && (!toCount(parser.value(d.delay), 0, &n) || n > 3600 * 1000))
        return QStringLiteral("bad --delay-ms '%1'").arg(parser.value(d.delay));
    o->delayMs = int(n);
    if (parser.isSet(d.readRate) && !toCount(parser.value(d.readRate), 0, &o->readRate))
        return QStringLiteral("bad --read-rate '%1'").arg(parser.value(d.readRate));
    return QString();
}

} // namespace

ParsedOptions parseRelayOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const Declared declared;
    declared.addTo(parser);

    ParsedOptions out;
    out.usage = parser.helpText();
    if (!parser.parse(arguments)) {
        out.error = parser.errorText();
    } else if (parser.isSet(declared.help)) {
        out.exitNow = true;
        return out;
    } else {
        out.error = readValues(parser, declared, &out.options);
    }
    if (!out.error.isEmpty()) {
        out.exitNow = true;
        out.status = 2;
    }
    return out;
}
