/*
 * Turns a CheckState into its word; Unchecked and a value outside the enumeration both leave the
 * switch and give "unchecked".
 */
#include "historyentry.h"

namespace CheckStates {

QString word(CheckState state)
{
    switch (state) {
    case CheckState::Alive:
        return QStringLiteral("alive");
    case CheckState::Dead:
        return QStringLiteral("dead");
    case CheckState::Unreachable:
        return QStringLiteral("unreachable");
    case CheckState::Unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

} // namespace CheckStates
