#include "uploadcommand.h"

#include "console.h"
#include "filelist.h"
#include "output.h"
#include "progressline.h"
#include "uploadcommandline.h"

#include "upload/get_size.h"
#include "upload/relayendpoint.h"
#include "upload/trace.h"
#include "upload/uploadclient.h"
#include "upload/uploadresult.h"

#include <QCoreApplication>

#ifndef QUORBEL_VERSION
#error "QUORBEL_VERSION must be the project's version (set by cli/CMakeLists.txt)"
#endif

namespace {

class Uploader
{
public:
    Uploader(
        const RelayEndpoint &relay, const UploadRequest &request, bool showProgress, int fileCount)
        : hostCode(request.hostCode)
        , format(request.format)
        , client(relay, &Console::interruptFlag())
        , progress(showProgress, fileCount, Console::stderrColumns())
    {
        client.setKeepLocation(request.keepLocation);
        client.setProgressHandler(
            [this](qint64 sent, qint64 total) { progress.update(sent, total); });
    }

    // Sends one file and prints its line; false when it gave no link.
    bool upload(int index, const QString &file)
    {
        progress.begin(index, baseNameOf(file));
        const UploadResult result = client.send(file, hostCode);
        progress.clear();
        if (!result.link)
            return failed(file, result.englishReason());
        Output::result(format.linkLine(file, hostCode, *result.link, result.locationRemoved));
        return true;
    }

private:
    bool failed(const QString &file, const QString &reason)
    {
        // Once interrupted, standard output gets nothing more.
        if (const auto line = format.failureLine(file, hostCode, reason);
            line && Console::interruptExitStatus() == 0)
            Output::result(*line);
        Output::complain(file + QStringLiteral(": ") + reason);
        return false;
    }

    const QString hostCode;
    const LinkFormat format;
    UploadClient client;
    ProgressLine progress;
};

// Sends the files in order until all are sent, a signal comes or the links can no longer be
// written; returns the exit status.
int uploadAll(const RelayEndpoint &relay, const UploadRequest &request, const QStringList &files)
{
    UploadClient::globalInit();
    Console::catchInterrupts();
    const bool showProgress = !request.quiet && Console::stderrIsTerminal();
    bool allUploaded = true;
    {
        Uploader uploader(relay, request, showProgress, int(files.size()));
        for (int i = 0;
             i < files.size() && Console::interruptExitStatus() == 0 && !Output::failed(); ++i)
            allUploaded = uploader.upload(i, files[i]) && allUploaded;
    }
    const bool written = Output::finish();
    if (const int interrupted = Console::interruptExitStatus())
        return interrupted;
    if (!written)
        return ExitStatus::kOutputLost;
    return allUploaded ? ExitStatus::kAllUploaded : ExitStatus::kSomeFailed;
}

} // namespace

int runUploadCommand(int argc, char *argv[], const RelayEndpoint &relay)
{
    // First, before anything opens a file: a closed standard stream must not be reused.
    Console::guardStandardStreams();
    // Standard output holds results only; the library's trace would mix into them.
    setTraceEnabled(false);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(Output::kProgram);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORBEL_VERSION));

    const UploadCommandLine commandLine = readCommandLine(QCoreApplication::arguments(), relay);
    if (!commandLine.request)
        return commandLine.exitStatus;
    const std::optional<QStringList> files = filesToUpload(commandLine.request->fileArguments);
    if (!files)
        return ExitStatus::kUsage;
    return uploadAll(relay, *commandLine.request, *files);
}
