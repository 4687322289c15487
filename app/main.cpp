#include "historylauncher.h"
#include "platform.h"
#include "singleinstance.h"
#include "ui/clipboardpaste.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "upload/uploadclient.h"
#include "windowactivation.h"
#include "windowcommandline.h"
#include "windowhandoff.h"

#include <QApplication>
#include <QIcon>

// At load time, before main() runs, so the pictures are there for whoever reads them first.
static bool registerResources()
{
    Q_INIT_RESOURCE(ic);
    Q_INIT_RESOURCE(zan);
    return true;
}
[[maybe_unused]] static const bool resourcesRegistered = registerResources();

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = WindowCommandLine::answerAlone(argc, argv))
        return *status;
    const HandoffMessage::Activation activation = WindowActivation::fromEnvironment();
    // Read before Qt rearranges argv: the names after "--" are never Qt's to parse.
    int qtArgc = WindowCommandLine::forQt(argc, argv);
    const QStringList afterDashes = WindowCommandLine::from(qtArgc, argc, argv);
    QApplication app(qtArgc, argv);
    WindowActivation::clearEnvironment();
    // Qt has taken its own options out of the arguments; the rest are ours.
    const std::optional<WindowCommandLine::Launch> launch
        = WindowCommandLine::parse(QApplication::arguments() + afterDashes);
    if (!launch)
        return WindowCommandLine::kUsageStatus;
    SingleInstance instance;
    if (instance.start(launch->files, activation, launch->history)
        == SingleInstance::Role::HandedOver)
        return 0;

    app.setWindowIcon(QIcon(QStringLiteral(":/ic.ico")));
    // Lets Wayland desktops match the window to its installed entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.quorbel"));
    UploadClient::globalInit();
    qurl(); // made here, empty, before any batch can start

    // A killed window cannot remove its pasted images; a running one keeps its folder.
    ClipboardPaste::removeAbandonedFolders(&Platform::abandoned);
    MabrexPic window;
    Platform::closeOnSignals(window);
    WindowHandoff::receive(instance, window);
    HistoryLauncher history(window);
    QObject::connect(
        &instance, &SingleInstance::historyRequested, &history, &HistoryLauncher::open);
    // The history alone shows the history window; the main window comes with files, or with
    // a later launch that asks for it.
    if (!launch->history || !instance.ownFiles().isEmpty()) {
        window.show();
        WindowActivation::activateShown(window, activation);
    }
    if (launch->history)
        history.open(activation);
    // Nothing is uploaded by itself: the user still presses 上传图片.
    if (!instance.ownFiles().isEmpty())
        window.addImageFiles(WindowHandoff::urlsOf(instance.ownFiles()));
    return app.exec();
}
