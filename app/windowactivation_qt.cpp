// Platform file: desktops without KWindowSystem (Windows), where Qt's own request is the one
// the system knows.
#include "windowactivation.h"

#include <QWidget>

void WindowActivation::bringToFront(QWidget &window, const HandoffMessage::Activation &)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void WindowActivation::activateShown(QWidget &, const HandoffMessage::Activation &) { }
