/*
 * Rewrites text one UTF-16 unit at a time: control characters become visible escapes, surrogate
 * pairs pass whole, and a lone surrogate becomes the replacement character.
 */
#include "escapedtext.h"

namespace {

QString escapeOf(char16_t u)
{
    switch (u) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        // Two hex digits are enough, as the control characters end at 0x9F: 0x1B becomes \x1b.
        return QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    }
}

} // namespace

QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isControlChar(c.unicode())) {
            out += escapeOf(c.unicode());
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            // Steps over the low half, which would otherwise be taken for a lone surrogate next.
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

bool isControlChar(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}
