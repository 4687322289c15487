#include "uploadcommand.h"

#include "console.h"
#include "filelist.h"
#include "output.h"
#include "progressline.h"
#include "uploadcommandline.h"

#include "history/historypaths.h"
#include "history/historyrecorder.h"
#include "reupload/uploadrecord.h"
#include "upload/get_size.h"
#include "upload/relayendpoint.h"
#include "upload/trace.h"
#include "upload/uploadclient.h"
#include "upload/uploadresult.h"

#include <QCoreApplication>
#include <QMutex>

#include <memory>

#ifndef QUORBEL_VERSION
#error "QUORBEL_VERSION must be the project's version (set by cli/CMakeLists.txt)"
#endif

namespace {

class Uploader
{
public:
    Uploader(const RelayEndpoint &relay, const UploadRequest &request, bool showProgress,
        int fileCount, HistoryRecorder *recorder)
        : hostCode(request.hostCode)
        , recorder(recorder)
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
        if (recorder)
            recorder->add(UploadRecord::entryFor(result, file, QString()));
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
    HistoryRecorder *const recorder;
    const LinkFormat format;
    UploadClient client;
    ProgressLine progress;
};

// The history, on a thread of its own: a link is printed before it is recorded, and a database
// that cannot be written costs one line on standard error at the end, never an upload.
class HistoryWriter
{
public:
    HistoryWriter(bool wanted, int busyTimeoutMs)
    {
        if (!wanted || HistoryPaths::recordingDisabled())
            return;
        recorder = std::make_unique<HistoryRecorder>(
            HistoryPaths::databasePath(), QStringLiteral("quorbel-upload"), nullptr, busyTimeoutMs);
        QObject::connect(
            recorder.get(), &HistoryRecorder::problem, recorder.get(),
            [this](const QString &text) {
                QMutexLocker lock(&mutex);
                if (problem.isEmpty())
                    problem = text;
            },
            Qt::DirectConnection);
    }
    HistoryRecorder *get() const { return recorder.get(); }
    void finish()
    {
        if (!recorder)
            return;
        const int lost = recorder->finish();
        QMutexLocker lock(&mutex);
        if (!problem.isEmpty())
            Output::complain(QStringLiteral("history: ") + problem);
        else if (lost > 0)
            Output::complain(QStringLiteral("history: %1 uploads not recorded in time").arg(lost));
    }

private:
    std::unique_ptr<HistoryRecorder> recorder;
    QMutex mutex;
    QString problem;
};

// Sends the files in order until all are sent, a signal comes or the links can no longer be
// written; returns the exit status.
int uploadAll(const RelayEndpoint &relay, const UploadRequest &request, const QStringList &files,
    int historyBusyTimeoutMs)
{
    UploadClient::globalInit();
    Console::catchInterrupts();
    const bool showProgress = !request.quiet && Console::stderrIsTerminal();
    bool allUploaded = true;
    HistoryWriter history(request.record, historyBusyTimeoutMs);
    {
        Uploader uploader(relay, request, showProgress, int(files.size()), history.get());
        for (int i = 0;
             i < files.size() && Console::interruptExitStatus() == 0 && !Output::failed(); ++i)
            allUploaded = uploader.upload(i, files[i]) && allUploaded;
    }
    history.finish();
    const bool written = Output::finish();
    if (const int interrupted = Console::interruptExitStatus())
        return interrupted;
    if (!written)
        return ExitStatus::kOutputLost;
    return allUploaded ? ExitStatus::kAllUploaded : ExitStatus::kSomeFailed;
}

} // namespace

int runUploadCommand(
    int argc, char *argv[], const RelayEndpoint &relay, std::optional<int> historyBusyTimeoutMs)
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
    return uploadAll(relay, *commandLine.request, *files,
        historyBusyTimeoutMs.value_or(HistoryStore::kBusyTimeoutMs));
}
