/*
 * Turns the command line into an UploadRequest, or into an exit status when there is nothing to
 * upload. readCommandLine() first parses, then answers --help or --version, then checks the host
 * and the format, and fills in the request last. Each early return leaves done.request empty,
 * which tells runUploadCommand() to exit with done.exitStatus. The help text and error messages
 * take their lists from HostCatalogue and LinkFormat::names(), the same sources the checks use, so
 * the two agree.
 */
#include "uploadcommandline.h"

#include "upload/helptext.h"

#include "output.h"
#include "uploadcommand.h"

#include "upload/hostcatalogue.h"
#include "upload/relayendpoint.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Passes through hostCodeOf() like a typed value, so it must stay a code or label the catalogue
// knows; otherwise every upload without --host would end in a usage error.
const QString kDefaultHost = QStringLiteral("ali");
constexpr int kHostsALine = 4;

// A code as the relay knows it, its label, or a code in other letter case.
QString hostCodeOf(const QString &text)
{
    const QStringList codes = HostCatalogue::codes();
    if (codes.contains(text))
        return text;
    // Labels come after exact codes, so text that is both one host's code and another's label
    // selects the code.
    const QString byLabel = HostCatalogue::codeOf(text);
    if (!byLabel.isEmpty())
        return byLabel;
    // Last, so that a code in other letter case cannot hide an exact code or a label. If two codes
    // differed in case alone, the first in catalogue order would win.
    for (const QString &code : codes) {
        if (code.compare(text, Qt::CaseInsensitive) == 0)
            return code;
    }
    // An empty string means no match; readCommandLine() turns it into a usage error.
    return QString();
}

QString hostList()
{
    QString hosts;
    const QStringList codes = HostCatalogue::codes();
    for (int i = 0; i < codes.size(); ++i) {
        // The separator comes before each entry, so no line ends in a comma. With 4 hosts a line,
        // entries 0 and 4 start new lines and entries 1 to 3 follow a comma; the first break also
        // ends the heading in the help text.
        hosts += i % kHostsALine == 0 ? QStringLiteral("\n  ") : QStringLiteral(", ");
        hosts += QStringLiteral("%1 (%2)").arg(codes[i], HostCatalogue::labelOf(codes[i]));
    }
    return hosts;
}

QString helpText(const QCommandLineParser &parser, const RelayEndpoint &relay)
{
    const QString usage = HelpText::of(parser, Output::kProgram);
    const QString trust = relay.pinnedCaPem.isEmpty()
        ? QStringLiteral("its certificate must chain to the system's certificate authorities")
        : QStringLiteral("its certificate must chain to the certificate authority built in");

    // arg() applies to the literal alone, before the concatenation, so a percent sign in the usage
    // text is left as it is. One call fills all three places at once: a "%2" inside a host label
    // or the URL would not be taken for a placeholder.
    return usage
        + QStringLiteral(
            "\n"
            "Uploads the files one after another over one connection and prints one line for\n"
            "each uploaded file on standard output, in the order given, as soon as its reply\n"
            "is read. Each failure is one line on standard error: the file and the reason.\n"
            "On a terminal, standard error shows the upload in flight (without --quiet).\n"
            "Control characters in names and messages are shown escaped there (\\n, \\x1b).\n"
            "\n"
            "Standard input ('-'): one name a line; blank lines are skipped. A NUL byte is a\n"
            "usage error (use find -print, not -print0, or pass the names as arguments).\n"
            "\n"
            "Formats:\n"
            "  url       LINK\n"
            "  markdown  ![NAME](LINK)\n"
            "  html      <img src=\"LINK\" alt=\"NAME\">\n"
            "  bbcode    [img]LINK[/img]\n"
            "  json      {\"file\":FILE,\"host\":CODE,\"link\":LINK} a line; a failed file gives\n"
            "            {\"error\":REASON,\"file\":FILE,\"host\":CODE} there too, and a photo\n"
            "            whose location was removed adds \"location_removed\":true\n"
            "  NAME is the file's name without its folder, control characters shown escaped.\n"
            "  In markdown and bbcode, characters of LINK that would end the markup (space,\n"
            "  ( ) [ ] < > \") are percent-encoded; html escapes LINK and NAME for HTML.\n"
            "\n"
            "Location: the place a photo was taken is removed from what is sent: the EXIF\n"
            "GPS data and XMP's exif:GPS* properties of JPEG, PNG, WebP and TIFF files. Every\n"
            "other byte is sent as it is (orientation, colour profile, camera, date, pixels)\n"
            "and the file itself is not changed. A file whose location cannot be removed is\n"
            "not sent. --keep-location sends the files as they are.\n"
            "\n"
            "History: each uploaded file is recorded in $XDG_DATA_HOME/quorbel/history.sqlite\n"
            "(see quorbel-history). --no-history, or QUORBEL_HISTORY=off in the environment,\n"
            "records nothing. A history that cannot be written never stops an upload.\n"
            "\n"
            "Hosts (code and label):%1\n"
            "\n"
            "Exit status:\n"
            "  0    every file uploaded\n"
            "  1    at least one file failed, or standard output could not be written (the\n"
            "       links are lost; nothing more is sent)\n"
            "  2    usage error (unknown option, host or format, no file, a file that cannot\n"
            "       be read or has no size, standard input that cannot be read or holds a\n"
            "       NUL byte); nothing was sent\n"
            "  130  interrupted by Ctrl+C (SIGINT); 143: by SIGTERM. Lines already printed\n"
            "       are valid.\n"
            "\n"
            "Relay: %2\n  (%3).\n"
            "Proxy: https_proxy or HTTPS_PROXY, else all_proxy or ALL_PROXY; no_proxy or\n"
            "NO_PROXY lists hosts reached directly. The relay's certificate and name are\n"
            "verified through the proxy too.\n")
              .arg(hostList(), relay.uploadUrl(), trust);
}

// The options, declared once for the parser and read back by name.
struct Options
{
    QCommandLineOption host {QStringLiteral("host"),
        QStringLiteral("The image host, by code or label (default: %1).").arg(kDefaultHost),
        QStringLiteral("CODE|LABEL"), kDefaultHost};
    // The default is whatever LinkFormat lists first, so reordering that table changes both this
    // help text and what is printed without --format.
    QCommandLineOption format {QStringLiteral("format"),
        QStringLiteral("How each link is printed: %1 (default: %2).")
            .arg(LinkFormat::names().join(QStringLiteral(", ")), LinkFormat::names().first()),
        QStringLiteral("FORMAT"), LinkFormat::names().first()};
    QCommandLineOption quiet {
        QStringLiteral("quiet"), QStringLiteral("No progress line on the terminal.")};
    QCommandLineOption keepLocation {QStringLiteral("keep-location"),
        QStringLiteral("Send photos with their location (GPS) as they are.")};
    QCommandLineOption noHistory {
        QStringLiteral("no-history"), QStringLiteral("Record nothing in the upload history.")};
};

} // namespace

UploadCommandLine readCommandLine(const QStringList &arguments, const RelayEndpoint &relay)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Uploads images through the relay and prints their public links."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const Options options;
    parser.addOptions(
        {options.host, options.format, options.quiet, options.keepLocation, options.noHistory});
    // The "--" in the syntax ends the options, so a file whose name begins with a dash can follow
    // it. A lone "-" counts as a positional argument and reaches filesToUpload() unchanged.
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Image to upload; '-' reads file names from standard input, one a line."),
        QStringLiteral("[--] FILE..."));

    // parse() rather than process(): a usage error is status 2 here, not Qt's 1.
    UploadCommandLine done;
    if (!parser.parse(arguments)) {
        done.exitStatus = Output::usageError(parser.errorText());
        return done;
    }
    // parse() records these two options but does not act on them, so they are answered here. This
    // comes before the host and format checks: --help with an unknown host still prints the help,
    // whereas an unknown option has already failed above. With both options set, help wins.
    if (parser.isSet(helpOption) || parser.isSet(versionOption)) {
        const QString text = parser.isSet(helpOption) ? helpText(parser, relay)
                                                      : Output::kProgram + QLatin1Char(' ')
                + QCoreApplication::applicationVersion() + QLatin1Char('\n');
        // Help is the requested result here, so losing it counts as a failure: a full disk gives
        // status 1, not 0. finish() is skipped when text() has already failed and reported it.
        const bool written = Output::text(text) && Output::finish();
        done.exitStatus = written ? ExitStatus::kAllUploaded : ExitStatus::kSomeFailed;
        return done;
    }

    UploadRequest request;
    // value() gives the option's default when it is not on the command line, so an absent --host
    // takes the same path as a typed one. From here on the request holds the catalogue's spelling
    // of the code, not the user's.
    request.hostCode = hostCodeOf(parser.value(options.host));
    if (request.hostCode.isEmpty()) {
        done.exitStatus
            = Output::usageError(QStringLiteral("unknown host '%1' (hosts: %2)")
                                     .arg(parser.value(options.host),
                                         HostCatalogue::codes().join(QStringLiteral(", "))));
        return done;
    }
    // Unlike hosts, format names must match in letter case: "json" is accepted and "JSON" is a
    // usage error.
    const std::optional<LinkFormat> format = LinkFormat::fromName(parser.value(options.format));
    if (!format) {
        done.exitStatus = Output::usageError(
            QStringLiteral("unknown format '%1' (formats: %2)")
                .arg(parser.value(options.format), LinkFormat::names().join(QStringLiteral(", "))));
        return done;
    }
    request.format = *format;
    request.quiet = parser.isSet(options.quiet);
    request.keepLocation = parser.isSet(options.keepLocation);
    // Stored the other way round from the option. A true value is a wish, not a promise:
    // HistoryWriter also asks HistoryPaths::recordingDisabled() before it records.
    request.record = !parser.isSet(options.noHistory);
    // Not checked here, not even for being empty: filesToUpload() expands "-", reports a missing
    // file argument and tests each file.
    request.fileArguments = parser.positionalArguments();
    // Set once every check has passed, since the caller takes a filled request as leave to go on.
    done.request = request;
    return done;
}
