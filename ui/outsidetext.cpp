#include "outsidetext.h"

namespace OutsideText {

QString asRichText(const QString &text)
{
    // Escaped, always, rather than only when Qt would guess markup: the guess differs between
    // widgets and versions, the escaping does not.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace OutsideText
