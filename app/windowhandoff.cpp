#include "windowhandoff.h"

#include "singleinstance.h"
#include "ui/mabrexpic.h"
#include "windowactivation.h"

QList<QUrl> WindowHandoff::urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (QString path : paths) {
#ifndef Q_OS_WIN
        // "//tmp/x.png" is /tmp/x.png here, not the file URI of a host "tmp" it would become.
        while (path.startsWith(QLatin1String("//")))
            path.remove(0, 1);
#endif
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

void WindowHandoff::receive(SingleInstance &instance, MabrexPic &window)
{
    QObject::connect(&instance, &SingleInstance::filesArrived, &window,
        [&window](const QStringList &files, const HandoffMessage::Activation &activation) {
            // Checked here again exactly as a drop is: the sender is not trusted.
            if (!files.isEmpty())
                window.addImageFiles(urlsOf(files));
            WindowActivation::bringToFront(window, activation);
        });
}
