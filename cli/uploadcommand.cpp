#include "uploadcommand.h"

#include "console.h"
#include "linkformat.h"
#include "progressline.h"

#include "upload/get_size.h"
#include "upload/hostcatalogue.h"
#include "upload/relayendpoint.h"
#include "upload/trace.h"
#include "upload/uploadclient.h"
#include "upload/uploadfailure.h"
#include "upload/uploadresult.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

#ifndef QUORBEL_VERSION
#error "QUORBEL_VERSION must be the project's version (set by cli/CMakeLists.txt)"
#endif

namespace {

const QString kProgram = QStringLiteral("quorbel-upload");
const QString kDefaultHost = QStringLiteral("ali");
// Among the files, this one means "the names on standard input, one a line".
const QString kStdinList = QStringLiteral("-");
constexpr int kHostsALine = 4;

// Results go to standard output and everything else to standard error, each line written
// whole and flushed at once: a reader sees a link as soon as its reply is read.
void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void complain(const QString &message)
{
    writeLine(stderr, kProgram + QStringLiteral(": ") + message);
}

int usageError(const QString &message)
{
    complain(message);
    writeLine(stderr, QStringLiteral("Try '%1 --help' for more information.").arg(kProgram));
    return ExitStatus::kUsage;
}

// A code as the relay knows it, its label, or a code in other letter case.
QString hostCodeOf(const QString &text)
{
    const QStringList codes = HostCatalogue::codes();
    if (codes.contains(text))
        return text;
    const QString byLabel = HostCatalogue::codeOf(text);
    if (!byLabel.isEmpty())
        return byLabel;
    for (const QString &code : codes) {
        if (code.compare(text, Qt::CaseInsensitive) == 0)
            return code;
    }
    return QString();
}

// File names, one a line; blank lines are skipped and a Windows line end is taken off.
QStringList namesFromStdin()
{
    QStringList names;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return names;
    while (!in.atEnd()) {
        QByteArray line = in.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            names << QFile::decodeName(line);
    }
    return names;
}

// Why `file` cannot be sent, or nothing when it can.
std::optional<QString> fileProblem(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a directory");
    if (!info.isFile())
        return QStringLiteral("has no size (not a regular file)");
    QFile readable(file);
    if (!readable.open(QIODevice::ReadOnly))
        return UploadFailureText::english(UploadFailure::FileUnreadable);
    if (get_size(file).size < 0)
        return QStringLiteral("has no size");
    return std::nullopt;
}

QString helpText(const QCommandLineParser &parser, const RelayEndpoint &relay)
{
    QString hosts;
    const QStringList codes = HostCatalogue::codes();
    for (int i = 0; i < codes.size(); ++i) {
        hosts += i % kHostsALine == 0 ? QStringLiteral("\n  ") : QStringLiteral(", ");
        hosts += QStringLiteral("%1 (%2)").arg(codes[i], HostCatalogue::labelOf(codes[i]));
    }
    // Qt names the program as it was started; the help names it as users type it.
    QString usage = parser.helpText();
    const int firstLineEnd = usage.indexOf(QLatin1Char('\n'));
    const int afterProgram = usage.indexOf(QLatin1String(" ["));
    if (usage.startsWith(QLatin1String("Usage: ")) && afterProgram > 0
        && afterProgram < firstLineEnd)
        usage.replace(7, afterProgram - 7, kProgram);
    const QString trust = relay.pinnedCaPem.isEmpty()
        ? QStringLiteral("its certificate must chain to the system's certificate authorities")
        : QStringLiteral("its certificate must chain to the certificate authority built in");

    return usage
        + QStringLiteral(
            "\n"
            "Uploads the files one after another over one connection and prints one line for\n"
            "each uploaded file on standard output, in the order given, as soon as its reply\n"
            "is read. Each failure is one line on standard error: the file and the reason.\n"
            "On a terminal, standard error shows the upload in flight (without --quiet).\n"
            "\n"
            "Formats:\n"
            "  url       LINK\n"
            "  markdown  ![NAME](LINK)\n"
            "  html      <img src=\"LINK\" alt=\"NAME\">\n"
            "  bbcode    [img]LINK[/img]\n"
            "  json      {\"file\":FILE,\"host\":CODE,\"link\":LINK} a line; a failed file gives\n"
            "            {\"error\":REASON,\"file\":FILE,\"host\":CODE} there too\n"
            "  NAME is the file's name without its folder.\n"
            "\n"
            "Hosts (code and label):%1\n"
            "\n"
            "Exit status:\n"
            "  0    every file uploaded\n"
            "  1    at least one file failed\n"
            "  2    usage error (unknown option, host or format, no file, a file that cannot\n"
            "       be read or has no size); nothing was sent\n"
            "  130  interrupted by Ctrl+C (SIGINT); 143: by SIGTERM. Lines already printed\n"
            "       are valid.\n"
            "\n"
            "Relay: %2\n  (%3).\n"
            "Proxy: https_proxy or HTTPS_PROXY, else all_proxy or ALL_PROXY; no_proxy or\n"
            "NO_PROXY lists hosts reached directly. The relay's certificate and name are\n"
            "verified through the proxy too.\n")
              .arg(hosts, relay.uploadUrl(), trust);
}

class Uploader
{
public:
    Uploader(const RelayEndpoint &relay, const QString &hostCode, const LinkFormat &format,
        bool showProgress, int fileCount)
        : hostCode(hostCode)
        , format(format)
        , client(relay, &Console::interruptFlag())
        , progress(showProgress, fileCount, Console::stderrColumns())
    {
        client.setProgressHandler(
            [this](qint64 sent, qint64 total) { progress.update(sent, total); });
    }

    // Sends one file and prints its line; false when it gave no link.
    bool upload(int index, const QString &file)
    {
        progress.begin(index, baseNameOf(file));
        const UploadResult result = UploadResult::from(client.send(file, hostCode), hostCode);
        progress.clear();
        if (!result.link)
            return failed(file, result.englishReason());
        writeLine(stdout, format.linkLine(file, hostCode, *result.link));
        return true;
    }

private:
    bool failed(const QString &file, const QString &reason)
    {
        // Once interrupted, standard output gets nothing more.
        if (const auto line = format.failureLine(file, hostCode, reason);
            line && Console::interruptExitStatus() == 0)
            writeLine(stdout, *line);
        complain(file + QStringLiteral(": ") + reason);
        return false;
    }

    const QString hostCode;
    const LinkFormat format;
    UploadClient client;
    ProgressLine progress;
};

} // namespace

int runUploadCommand(int argc, char *argv[], const RelayEndpoint &relay)
{
    // Standard output holds results only; the library's trace would mix into them.
    setTraceEnabled(false);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Uploads images through the relay and prints their public links."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
        QStringLiteral("The image host, by code or label (default: %1).").arg(kDefaultHost),
        QStringLiteral("CODE|LABEL"), kDefaultHost);
    const QCommandLineOption formatOption(QStringLiteral("format"),
        QStringLiteral("How each link is printed: %1 (default: %2).")
            .arg(LinkFormat::names().join(QStringLiteral(", ")), LinkFormat::names().first()),
        QStringLiteral("FORMAT"), LinkFormat::names().first());
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"), QStringLiteral("No progress line on the terminal."));
    parser.addOption(hostOption);
    parser.addOption(formatOption);
    parser.addOption(quietOption);
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Image to upload; '-' reads file names from standard input, one a line."),
        QStringLiteral("[--] FILE..."));

    // parse() rather than process(): a usage error is status 2 here, not Qt's 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(helpText(parser, relay).toUtf8().constData(), stdout);
        std::fflush(stdout);
        return ExitStatus::kAllUploaded;
    }
    if (parser.isSet(versionOption)) {
        writeLine(stdout, kProgram + QLatin1Char(' ') + QCoreApplication::applicationVersion());
        return ExitStatus::kAllUploaded;
    }

    const QString hostCode = hostCodeOf(parser.value(hostOption));
    if (hostCode.isEmpty())
        return usageError(
            QStringLiteral("unknown host '%1' (hosts: %2)")
                .arg(parser.value(hostOption), HostCatalogue::codes().join(QStringLiteral(", "))));
    const std::optional<LinkFormat> format = LinkFormat::fromName(parser.value(formatOption));
    if (!format)
        return usageError(
            QStringLiteral("unknown format '%1' (formats: %2)")
                .arg(parser.value(formatOption), LinkFormat::names().join(QStringLiteral(", "))));

    QStringList files;
    bool stdinRead = false;
    for (const QString &argument : parser.positionalArguments()) {
        if (argument != kStdinList) {
            files << argument;
        } else if (!stdinRead) {
            files << namesFromStdin();
            stdinRead = true;
        }
    }
    if (files.isEmpty())
        return usageError(QStringLiteral("no file given"));
    // Every file is checked before anything is sent, so a typo costs no upload.
    bool usable = true;
    for (const QString &file : qAsConst(files)) {
        if (const std::optional<QString> problem = fileProblem(file)) {
            complain(file + QStringLiteral(": ") + *problem);
            usable = false;
        }
    }
    if (!usable)
        return ExitStatus::kUsage;

    UploadClient::globalInit();
    Console::catchInterrupts();
    const bool showProgress = !parser.isSet(quietOption) && Console::stderrIsTerminal();
    Uploader uploader(relay, hostCode, *format, showProgress, int(files.size()));
    bool allUploaded = true;
    for (int i = 0; i < files.size() && Console::interruptExitStatus() == 0; ++i)
        allUploaded = uploader.upload(i, files[i]) && allUploaded;
    if (const int interrupted = Console::interruptExitStatus())
        return interrupted;
    return allUploaded ? ExitStatus::kAllUploaded : ExitStatus::kSomeFailed;
}
