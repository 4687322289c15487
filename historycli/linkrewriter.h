#ifndef LINKREWRITER_H
#define LINKREWRITER_H

#include <QString>
#include <QStringList>

#include <functional>

// Replaces links in a text: every http(s) URL found (in Markdown, HTML or plain text) for
// which `replacement` gives a new link. Punctuation that ends a sentence, and HTML's &amp;,
// are not taken as part of a link.
namespace LinkRewriter {

// The new link for `link`, or an empty text to leave it.
using Replacement = std::function<QString(const QString &link)>;

struct Result
{
    QString text;
    int replaced = 0;
};

Result rewrite(const QString &text, const Replacement &replacement);

// A unified diff of `before` and `after` (same line count, lines changed in place), with three
// lines of context, naming `path` on both sides; empty when they are equal.
QString unifiedDiff(const QString &path, const QString &before, const QString &after);

} // namespace LinkRewriter

#endif // LINKREWRITER_H
