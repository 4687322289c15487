#include "linkrewriter.h"

#include <QRegularExpression>
#include <QVector>

namespace {

constexpr int kContext = 3;

// What ends a link in running text or markup; a link's own characters never include these.
const QRegularExpression &urlPattern()
{
    static const QRegularExpression url(QStringLiteral(R"(https?://[^\s<>"'`()\[\]{}]+)"));
    return url;
}

// The link a found URL stands for, trying it as it stands, then without the sentence's
// punctuation after it; `kept` is how much of the found text the link covers.
QString replacementFor(
    const QString &found, const LinkRewriter::Replacement &replacement, int *kept)
{
    static const QString trailing = QStringLiteral(".,;:!?*_~");
    QString candidate = found;
    while (!candidate.isEmpty()) {
        // In HTML an & of the link is written &amp;.
        const bool escaped = candidate.contains(QLatin1String("&amp;"));
        QString link = candidate;
        if (escaped)
            link.replace(QLatin1String("&amp;"), QLatin1String("&"));
        QString next = replacement(link);
        if (!next.isEmpty()) {
            *kept = candidate.size();
            if (escaped)
                next.replace(QLatin1String("&"), QLatin1String("&amp;"));
            return next;
        }
        if (!trailing.contains(candidate.back()))
            break;
        candidate.chop(1);
    }
    return QString();
}

} // namespace

namespace LinkRewriter {

Result rewrite(const QString &text, const Replacement &replacement)
{
    Result result;
    result.text.reserve(text.size());
    int from = 0;
    QRegularExpressionMatchIterator it = urlPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        int kept = 0;
        const QString next = replacementFor(m.captured(), replacement, &kept);
        if (next.isEmpty())
            continue;
        result.text += text.midRef(from, m.capturedStart() - from);
        result.text += next;
        from = m.capturedStart() + kept;
        ++result.replaced;
    }
    result.text += text.midRef(from);
    return result;
}

QString unifiedDiff(const QString &path, const QString &before, const QString &after)
{
    const QStringList a = before.split(QLatin1Char('\n'));
    const QStringList b = after.split(QLatin1Char('\n'));
    if (a == b || a.size() != b.size())
        return QString();
    QVector<int> changed;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            changed.append(i);
    }
    QString diff = QStringLiteral("--- %1\n+++ %1\n").arg(path);
    for (int c = 0; c < changed.size();) {
        const int first = qMax(0, changed[c] - kContext);
        int last = changed[c];
        // Changes closer than twice the context share a hunk.
        while (c + 1 < changed.size() && changed[c + 1] - last <= 2 * kContext)
            last = changed[++c];
        ++c;
        // A text ending in a line break splits into one empty last piece: not a line.
        const int lines = a.back().isEmpty() ? a.size() - 1 : a.size();
        last = qMin(lines - 1, last + kContext);
        const int count = last - first + 1;
        diff += QStringLiteral("@@ -%1,%2 +%1,%2 @@\n").arg(first + 1).arg(count);
        for (int i = first; i <= last; ++i) {
            if (a[i] == b[i]) {
                diff += QLatin1Char(' ') + a[i] + QLatin1Char('\n');
            } else {
                diff += QLatin1Char('-') + a[i] + QLatin1Char('\n');
                diff += QLatin1Char('+') + b[i] + QLatin1Char('\n');
            }
        }
    }
    return diff;
}

} // namespace LinkRewriter
