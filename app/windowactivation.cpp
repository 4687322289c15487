/*
 * Copies the launcher's activation values out of the environment, unset ones as empty, which must
 * happen before they are cleared.
 */
#include "windowactivation.h"

namespace {

const char kXdgTokenVariable[] = "XDG_ACTIVATION_TOKEN";
const char kStartupIdVariable[] = "DESKTOP_STARTUP_ID";

} // namespace

HandoffMessage::Activation WindowActivation::fromEnvironment()
{
    return {qgetenv(kXdgTokenVariable), qgetenv(kStartupIdVariable)};
}

void WindowActivation::clearEnvironment()
{
    qunsetenv(kXdgTokenVariable);
    qunsetenv(kStartupIdVariable);
}
