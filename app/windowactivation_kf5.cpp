// Platform file: Linux desktops, through KDE Frameworks' KWindowSystem (its X11 plugin, and on
// Wayland the plugin of kwayland-integration; without that plugin nothing is sent).
#include "windowactivation.h"

#include <KStartupInfo>
#include <KWindowSystem>

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// A compositor that never answers a token request leaves nothing behind for long.
constexpr int kTokenWaitMs = 10000;

void activateWithToken(QWindow *window, const QString &token)
{
    KWindowSystem::setCurrentXdgActivationToken(token);
    KWindowSystem::activateWindow(window);
}

// A token of the window's own, for the last input it had: without one the compositor has no
// reason at all to let it forward.
void activateWithOwnToken(QWindow *window)
{
    const quint32 serial = KWindowSystem::lastInputSerial(window);
    auto *pending = new QObject(window);
    QTimer::singleShot(kTokenWaitMs, pending, &QObject::deleteLater);
    QObject::connect(KWindowSystem::self(), &KWindowSystem::xdgActivationTokenArrived, pending,
        [pending, window, serial](int arrived, const QString &token) {
            if (quint32(arrived) != serial)
                return;
            pending->deleteLater();
            if (!token.isEmpty())
                activateWithToken(window, token);
        });
    KWindowSystem::requestXdgActivationToken(window, serial, QGuiApplication::desktopFileName());
}

// Ends the launcher's busy feedback and activates with the time of the click that launched,
// which is what focus-stealing prevention compares.
void activateWithStartupId(QWindow *window, const QByteArray &startupId)
{
    KStartupInfoId id;
    id.initId(startupId);
    KStartupInfo::sendFinish(id);
    KWindowSystem::activateWindow(window, long(id.timestamp()));
}

} // namespace

void WindowActivation::bringToFront(QWidget &window, const HandoffMessage::Activation &activation)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    QWindow *handle = window.windowHandle();
    if (KWindowSystem::isPlatformWayland()) {
        // Qt's own request would only print that Wayland does not support it.
        if (!activation.xdgToken.isEmpty())
            activateWithToken(handle, QString::fromUtf8(activation.xdgToken));
        else
            activateWithOwnToken(handle);
    } else if (KWindowSystem::isPlatformX11() && !activation.startupId.isEmpty()) {
        activateWithStartupId(handle, activation.startupId);
    } else {
        window.activateWindow();
    }
}

void WindowActivation::activateShown(QWidget &window, const HandoffMessage::Activation &activation)
{
    if (KWindowSystem::isPlatformWayland() && !activation.xdgToken.isEmpty()
        && HandoffMessage::isWellFormed(activation))
        activateWithToken(window.windowHandle(), QString::fromUtf8(activation.xdgToken));
}
