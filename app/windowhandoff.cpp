#include "windowhandoff.h"

#include "singleinstance.h"
#include "ui/mabrexpic.h"
#include "windowactivation.h"

QList<QUrl> WindowHandoff::urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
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
