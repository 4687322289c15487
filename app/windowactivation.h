#ifndef WINDOWACTIVATION_H
#define WINDOWACTIVATION_H

#include "handoffmessage.h"

class QWidget;

// Bringing the window forward so that the desktop lets it take the focus: Wayland compositors
// and window managers with focus-stealing prevention want proof of a user's request.
namespace WindowActivation {

// The token and startup ID this launch's launcher gave it. Read before the application object
// exists: Qt's X11 plugin takes DESKTOP_STARTUP_ID out of the environment as it connects.
HandoffMessage::Activation fromEnvironment();

// Leaves neither to the programs this one starts: each is for one launch only.
void clearEnvironment();

// Un-minimizes and raises the window and asks the desktop to activate it with `activation`,
// or, on Wayland without a token, with one asked of the compositor for the last user input.
void bringToFront(QWidget &window, const HandoffMessage::Activation &activation);

// The first window's own launch token, on Wayland, where Qt does not use it; Qt's X11 plugin
// ends its startup notification itself.
void activateShown(QWidget &window, const HandoffMessage::Activation &activation);

} // namespace WindowActivation

#endif // WINDOWACTIVATION_H
