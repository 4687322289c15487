// Linked with the real entry point: once the window shows, pastes a large picture several
// times, so that closing finds encodes queued and one in flight; closes the window itself when
// told to, else waits for the test's signal.
#include "ui/clipboardpaste.h"
#include "ui/mabrexpic.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kPastes = 8;

// Random pixels take PNG's encoder long; one picture shared by every paste.
QImage largeNoise()
{
    QImage image(5000, 4000, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate();
    }
    return image;
}

void pasteAndMaybeClose()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<MabrexPic *>(widget);
        if (!window)
            continue;
        QApplication::clipboard()->setImage(largeNoise());
        auto *paste = window->findChild<ClipboardPaste *>();
        for (int i = 0; i < kPastes; ++i)
            paste->paste(QApplication::clipboard()->mimeData());
        const QStringList folders
            = QDir(QDir::tempPath()).entryList({QStringLiteral("quorbel-paste-*")}, QDir::Dirs);
        std::fprintf(stderr, "probe: pasted %d into %d folder\n", kPastes, int(folders.size()));
        std::fflush(stderr);
        if (qEnvironmentVariableIsSet("QUORBEL_PROBE_CLOSE"))
            window->close();
    }
}

void probe()
{
    QTimer::singleShot(200, pasteAndMaybeClose);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(probe)
