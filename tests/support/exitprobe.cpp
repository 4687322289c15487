// Linked with the real entry point: reports what start-up built, then closes the window the way
// a user does, so the test sees the exit status main() returns.
#include "support/modaldriver.h"
#include "support/windowdriver.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void report(const QString &line)
{
    std::fprintf(stderr, "probe: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QString sizes(const QIcon &icon)
{
    QStringList list;
    for (const QSize &size : icon.availableSizes())
        list << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    return list.join(QLatin1Char(','));
}

void closeWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<MabrexPic *>(widget);
        if (!window)
            continue;
        report(QStringLiteral("window visible=%1 size=%2x%3 title=%4")
                   .arg(window->isVisible())
                   .arg(window->width())
                   .arg(window->height())
                   .arg(window->windowTitle()));
        report(QStringLiteral("window icon=") + sizes(window->windowIcon()));
        report(QStringLiteral("application icon=") + sizes(QApplication::windowIcon()));
        report(QStringLiteral("queue empty=%1 capacity=%2")
                   .arg(qurl().isEmpty())
                   .arg(qurl().capacity()));
        // Told by the test (not the program) to leave an upload in flight when it closes.
        const QString image = qEnvironmentVariable("QUORBEL_PROBE_IMAGE");
        if (!image.isEmpty()) {
            QFile ca(qEnvironmentVariable("QUORBEL_PROBE_CA"));
            ca.open(QIODevice::ReadOnly);
            window->setRelay({QStringLiteral("localhost"),
                qEnvironmentVariableIntValue("QUORBEL_PROBE_PORT"), ca.readAll()});
            WindowDriver::addImage(*window, image);
            WindowDriver::button(*window, QStringLiteral("上传图片"))->click();
            QTimer::singleShot(1000, window, [window] {
                report(QStringLiteral("closing mid-batch"));
                window->close();
            });
            continue;
        }
        window->close();
    }
}

// Runs inside the application object's constructor, before main() builds the window.
void probe()
{
    report(QStringLiteral("before window: ic=%1 wx=%2")
               .arg(QFile(QStringLiteral(":/ic.ico")).size())
               .arg(QFile(QStringLiteral(":/wx.jpg")).size()));
    QTimer::singleShot(200, closeWindow);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(probe)
