#include "relayoptions.h"

#include <QCommandLineParser>

namespace {

struct ModeName
{
    const char *name;
    Misbehave mode;
};

const ModeName kModes[]
    = {{"none", Misbehave::None}, {"refuse", Misbehave::Refuse}, {"error500", Misbehave::Error500},
        {"html", Misbehave::Html}, {"truncated", Misbehave::Truncated}, {"stall", Misbehave::Stall},
        {"reset", Misbehave::Reset}, {"bigreply", Misbehave::BigReply},
        {"trickle", Misbehave::Trickle}, {"redirect302", Misbehave::Redirect302},
        {"redirect303", Misbehave::Redirect303}, {"redirect307", Misbehave::Redirect307}};

const char kDescription[] = "Loopback stand-in for the HTTPS upload relay, for tests and "
                            "development.\nPrints \"listening on <port>\" once it accepts "
                            "connections; SIGINT or SIGTERM stop it (status 0).";

const char kModesHelp[]
    = "Fail on purpose: refuse (200 with a refusal), error500, html (a proxy's error page), "
      "truncated (half a JSON reply), stall (no answer until stopped), reset (the connection is "
      "reset in the body), bigreply (a 2 MiB reply), trickle (a success reply at 2 bytes a "
      "second), redirect302, redirect303 or redirect307 (the upload is stored and answered with "
      "a redirect to /again/upload.php of this relay, which answers any request with a success "
      "reply and logs it).";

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

ParsedOptions parseRelayOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help(QStringList {"h", "help"}, "Show this help and exit.");
    const QCommandLineOption port("port", "TCP port; 0 picks a free one (required).", "N");
    const QCommandLineOption cert("cert", "PEM certificate chain (required).", "FILE");
    const QCommandLineOption key("key", "PEM private key (required).", "FILE");
    const QCommandLineOption dataDir(
        "data-dir", "Stored images and requests.jsonl (required).", "DIR");
    const QCommandLineOption bind(
        "bind", "Address to listen on (default 127.0.0.1).", "ADDRESS", "127.0.0.1");
    const QCommandLineOption linkBase(
        "link-base", "Links are URL<sha256>.<ext> (default https://localhost:<port>/i/).", "URL");
    const QCommandLineOption maxBody(
        "max-body", "Largest upload accepted (default 4 GiB).", "BYTES");
    const QCommandLineOption misbehave("misbehave", QString::fromLatin1(kModesHelp), "MODE");
    const QCommandLineOption match(
        "misbehave-match", "Misbehave only for files whose name holds TEXT.", "TEXT");
    const QCommandLineOption delay("delay-ms", "Hold every upload's answer for N ms.", "N");
    const QCommandLineOption readRate("read-rate",
        "Read each upload's body at no more than BYTES a second (0: no limit).", "BYTES");
    parser.addOptions({help, port, cert, key, dataDir, bind, linkBase, maxBody, misbehave, match,
        delay, readRate});

    ParsedOptions out;
    out.usage = parser.helpText();
    const auto fail = [&out](const QString &message) {
        out.exitNow = true;
        out.status = 2;
        out.error = message;
        return out;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        out.exitNow = true;
        return out;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
    if (!parser.isSet(port) || !parser.isSet(cert) || !parser.isSet(key) || !parser.isSet(dataDir))
        return fail(QStringLiteral("--port, --cert, --key and --data-dir are required"));

    RelayOptions &o = out.options;
    qint64 n = 0;
    if (!toCount(parser.value(port), 0, &n) || n > 65535)
        return fail(QStringLiteral("bad --port '%1'").arg(parser.value(port)));
    o.port = int(n);
    o.certFile = parser.value(cert).toLocal8Bit().toStdString();
    o.keyFile = parser.value(key).toLocal8Bit().toStdString();
    o.dataDir = parser.value(dataDir);
    o.bindHost = parser.value(bind).toStdString();
    o.linkBase = parser.value(linkBase);
    if (parser.isSet(maxBody) && !toCount(parser.value(maxBody), 1, &o.maxBody))
        return fail(QStringLiteral("bad --max-body '%1'").arg(parser.value(maxBody)));
    if (!parseMisbehave(parser.value(misbehave), &o.misbehave))
        return fail(QStringLiteral("unknown --misbehave mode '%1'").arg(parser.value(misbehave)));
    o.misbehaveMatch = parser.value(match).toStdString();
    if (parser.isSet(delay) && (!toCount(parser.value(delay), 0, &n) || n > 3600 * 1000))
        return fail(QStringLiteral("bad --delay-ms '%1'").arg(parser.value(delay)));
    o.delayMs = parser.isSet(delay) ? int(n) : 0;
    if (parser.isSet(readRate) && !toCount(parser.value(readRate), 0, &o.readRate))
        return fail(QStringLiteral("bad --read-rate '%1'").arg(parser.value(readRate)));
    return out;
}
