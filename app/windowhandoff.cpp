#include "windowhandoff.h"

#include "singleinstance.h"
#include "ui/mabrexpic.h"

#include <QWidget>

QList<QUrl> WindowHandoff::urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

void WindowHandoff::bringToFront(QWidget &window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void WindowHandoff::receive(SingleInstance &instance, MabrexPic &window)
{
    QObject::connect(
        &instance, &SingleInstance::filesArrived, &window, [&window](const QStringList &files) {
            // Checked here again exactly as a drop is: the sender is not trusted.
            if (!files.isEmpty())
                window.addImageFiles(urlsOf(files));
            bringToFront(window);
        });
}
