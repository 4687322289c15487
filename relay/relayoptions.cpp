/*
 * Turns the command line into a RelayOptions and converts Misbehave values to and from their
 * names. parseRelayOptions() declares the options, lets QCommandLineParser split the line and
 * passes the result to readValues(), which checks each value and stops at the first problem.
 * Errors travel back as text, with an empty string for success, and become the exit status at the
 * end. The caller's struct is filled along the way, so after an error it may be half set and
 * should be used only when the result is -1.
 */
#include "relayoptions.h"

#include <QCommandLineParser>

#include <cstdio>
#include <iterator>
#include <limits>

namespace {

// In the order of the enum.
const char *const kModeNames[]
    = {"none", "refuse", "error500", "html", "truncated", "stall", "reset", "bigreply", "trickle",
        "redirect302", "redirect303", "redirect307", "otherhost", "dropreused"};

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
      "reply and logs it), otherhost (a success whose link is under another host's code), "
      "dropreused (an upload on a "
      "connection that carried one before is closed without an answer 64 KiB into its body, so "
      "the client sends it again on a fresh connection).";

// Accepts a whole decimal number from min to max, both included; "12x" and an empty text fail. On
// failure *out keeps its value, so a default already stored there survives.
bool toCount(const QString &text, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < min || n > max)
        return false;
    *out = n;
    return true;
}

bool parseMisbehave(const QString &text, Misbehave *mode)
{
    // An option that was not given reads as an empty text, which leaves the mode at its default.
    if (text.isEmpty())
        return true;
    for (std::size_t i = 0; i < std::size(kModeNames); ++i) {
        // The match is exact, including case, and the index becomes the enum value: "stall" is at
        // index 5, which is Misbehave::Stall. A new mode must take the same place in both lists.
        if (text == QLatin1String(kModeNames[i])) {
            *mode = static_cast<Misbehave>(i);
            return true;
        }
    }
    return false;
}

// The options, declared once: the parser prints them for --help in this order.
struct Declared
{
    // No value name, so this one is a plain flag; the options below each name a value and
    // therefore expect one.
    QCommandLineOption help {QStringList {"h", "help"}, "Show this help and exit."};
    QCommandLineOption port {"port", "TCP port; 0 picks a free one (required).", "N"};
    QCommandLineOption cert {"cert", "PEM certificate chain (required).", "FILE"};
    QCommandLineOption key {"key", "PEM private key (required).", "FILE"};
    QCommandLineOption dataDir {"data-dir", "Stored images and requests.jsonl (required).", "DIR"};
    QCommandLineOption bind {
        "bind", "Address to listen on (default 127.0.0.1).", "ADDRESS", "127.0.0.1"};
    // Has no default value here, because the port may not be known until the socket is bound;
    // RelayService::bind() fills in an empty one.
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
};

// The values of a parsed line; an empty text, or what is wrong with it.
QString readValues(const QCommandLineParser &parser, const Declared &d, RelayOptions *o)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]);
    if (!parser.isSet(d.port) || !parser.isSet(d.cert) || !parser.isSet(d.key)
        || !parser.isSet(d.dataDir))
        return QStringLiteral("--port, --cert, --key and --data-dir are required");
    qint64 n = 0;
    if (!toCount(parser.value(d.port), 0, 65535, &n))
        return QStringLiteral("bad --port '%1'").arg(parser.value(d.port));
    o->port = int(n);
    // File paths are passed on to the TLS library as plain bytes, so they take the local encoding
    // rather than UTF-8.
    o->certFile = parser.value(d.cert).toLocal8Bit().toStdString();
    o->keyFile = parser.value(d.key).toLocal8Bit().toStdString();
    o->dataDir = parser.value(d.dataDir);
    o->bindHost = parser.value(d.bind).toStdString();
    o->linkBase = parser.value(d.linkBase);
    // Written only if the option is given, otherwise the struct's 4 GiB stays. The minimum is 1,
    // so 0 is an error and does not mean unlimited.
    if (parser.isSet(d.maxBody) && !toCount(parser.value(d.maxBody), 1, kMax, &o->maxBody))
        return QStringLiteral("bad --max-body '%1'").arg(parser.value(d.maxBody));
    if (!parseMisbehave(parser.value(d.misbehave), &o->misbehave))
        return QStringLiteral("unknown --misbehave mode '%1'").arg(parser.value(d.misbehave));
    o->misbehaveMatch = parser.value(d.match).toStdString();
    if (parser.isSet(d.refuseMessage))
        o->refuseMessage = parser.value(d.refuseMessage);
    // n still holds the port. Without this reset, leaving out --delay-ms after --port 8443 would
    // delay every answer by 8443 ms.
    n = 0;
    // At most one hour, 3,600,000 ms, which fits the int it is stored in.
    if (parser.isSet(d.delay) && !toCount(parser.value(d.delay), 0, 3600 * 1000, &n))
        return QStringLiteral("bad --delay-ms '%1'").arg(parser.value(d.delay));
    o->delayMs = int(n);
    if (parser.isSet(d.readRate) && !toCount(parser.value(d.readRate), 0, kMax, &o->readRate))
        return QStringLiteral("bad --read-rate '%1'").arg(parser.value(d.readRate));
    return QString();
}

} // namespace

QString misbehaveName(Misbehave mode)
{
    // Indexes the table by the enum's number, so every mode needs an entry there.
    return QString::fromLatin1(kModeNames[static_cast<int>(mode)]);
}

int parseRelayOptions(const QStringList &arguments, RelayOptions *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const Declared d;
    parser.addOptions({d.help, d.port, d.cert, d.key, d.dataDir, d.bind, d.linkBase, d.maxBody,
        d.misbehave, d.match, d.refuseMessage, d.delay, d.readRate});
    // Built once all options are added, since the text lists them; both --help and the error path
    // print it.
    const QByteArray usage = parser.helpText().toLocal8Bit();
    QString error;
    // parse() reports a bad line through its result, where process() would print a message and
    // exit by itself.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (parser.isSet(d.help)) {
        // Handled before readValues(), so --help works without the required options and even
        // beside a bad value such as --port abc.
        std::fputs(usage.constData(), stdout);
        return 0;
    } else {
        error = readValues(parser, d, options);
    }
    if (error.isEmpty())
        return -1;
    std::fprintf(
        stderr, "quorbel-relay: %s\n%s", error.toLocal8Bit().constData(), usage.constData());
    return 2;
}
