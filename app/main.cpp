#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "upload/uploadclient.h"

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
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/ic.ico")));
    // Lets Wayland desktops match the window to its installed entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.quorbel"));
    UploadClient::globalInit();
    qurl(); // made here, empty, before any batch can start

    MabrexPic window;
    window.show();
    return app.exec();
}
