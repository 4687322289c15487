#include "xmplocation.h"

#include <QSet>

#include <algorithm>

namespace {

const QByteArray kExifNamespace = QByteArrayLiteral("http://ns.adobe.com/exif/1.0/");
// The usual prefix, taken even where no declaration binds it: a location counts however
// sloppy the packet.
const QByteArray kUsualPrefix = QByteArrayLiteral("exif");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-' || c == '.' || uchar(c) >= 0x80;
}

int skipSpace(const QByteArray &text, int at)
{
    while (at < text.size() && isSpace(text.at(at)))
        ++at;
    return at;
}

// Every prefix that a declaration binds to the EXIF namespace, and the usual one.
QSet<QByteArray> exifPrefixes(const QByteArray &text)
{
    QSet<QByteArray> prefixes {kUsualPrefix};
    const QByteArray declaration = QByteArrayLiteral("xmlns:");
    for (int at = text.indexOf(declaration); at >= 0; at = text.indexOf(declaration, at + 1)) {
        int end = at + declaration.size();
        while (end < text.size() && isNameChar(text.at(end)))
            ++end;
        const QByteArray prefix = text.mid(at + declaration.size(), end - at - declaration.size());
        int value = skipSpace(text, end);
        if (value >= text.size() || text.at(value) != '=')
            continue;
        value = skipSpace(text, value + 1);
        if (value >= text.size() || (text.at(value) != '"' && text.at(value) != '\''))
            continue;
        if (text.mid(value + 1, kExifNamespace.size()) == kExifNamespace
            && text.mid(value + 1 + kExifNamespace.size(), 1) == text.mid(value, 1)
            && !prefix.isEmpty())
            prefixes.insert(prefix);
    }
    return prefixes;
}

// The end of the element whose start tag opens at `open` ("<p:GPSName"); the text's end when
// it is cut off.
int elementEnd(const QByteArray &text, int open, const QByteArray &name)
{
    const int tagEnd = text.indexOf('>', open);
    if (tagEnd < 0)
        return text.size();
    if (text.at(tagEnd - 1) == '/')
        return tagEnd + 1;
    const QByteArray close = "</" + name;
    for (int at = text.indexOf(close, tagEnd); at >= 0; at = text.indexOf(close, at + 1)) {
        const int after = skipSpace(text, at + close.size());
        if (after < text.size() && text.at(after) == '>')
            return after + 1;
        if (after >= text.size())
            break;
    }
    return text.size();
}

// The end of the attribute whose name starts at `at` and ends at `nameEnd`, or -1 when no
// value follows (the name is text, not an attribute).
int attributeEnd(const QByteArray &text, int nameEnd)
{
    int at = skipSpace(text, nameEnd);
    if (at >= text.size())
        return text.size();
    if (text.at(at) != '=')
        return -1;
    at = skipSpace(text, at + 1);
    if (at >= text.size())
        return text.size();
    const char quote = text.at(at);
    if (quote != '"' && quote != '\'')
        return -1;
    const int close = text.indexOf(quote, at + 1);
    return close < 0 ? text.size() : close + 1;
}

// One pass over the text.
QVector<XmpLocation::Range> onePass(const QByteArray &text)
{
    QVector<XmpLocation::Range> found;
    for (const QByteArray &prefix : exifPrefixes(text)) {
        const QByteArray needle = prefix + ":GPS";
        for (int at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
            if (at == 0)
                continue;
            int nameEnd = at + needle.size();
            while (nameEnd < text.size() && isNameChar(text.at(nameEnd)))
                ++nameEnd;
            const char before = text.at(at - 1);
            int start = at;
            int end = -1;
            if (before == '<') {
                start = at - 1;
                end = elementEnd(text, at, text.mid(at, nameEnd - at));
            } else if (isSpace(before)) {
                end = attributeEnd(text, nameEnd);
            }
            if (end < 0)
                continue;
            found.append({start, end - start});
            at = end - 1;
        }
    }
    return found;
}

} // namespace

namespace XmpLocation {

QVector<Range> gpsRanges(const QByteArray &text)
{
    // Blanks can set free a property that stood glued to a blanked one, so the text is read
    // again as it will be sent, a bounded number of times.
    constexpr int kMaxPasses = 64;
    QVector<Range> found;
    QByteArray sent = text;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const QVector<Range> more = onePass(sent);
        bool added = false;
        for (const Range &r : more) {
            if (sent.mid(r.start, r.length).count(' ') == r.length)
                continue; // already blanks
            found.append(r);
            sent.replace(r.start, r.length, QByteArray(r.length, ' '));
            added = true;
        }
        if (!added)
            break;
    }
    // Prefixes were searched one by one: order them and fold any overlap.
    std::sort(found.begin(), found.end(),
        [](const Range &a, const Range &b) { return a.start < b.start; });
    QVector<Range> merged;
    for (const Range &r : qAsConst(found)) {
        if (!merged.isEmpty() && r.start <= merged.last().start + merged.last().length) {
            Range &last = merged.last();
            last.length = qMax(last.start + last.length, r.start + r.length) - last.start;
        } else {
            merged.append(r);
        }
    }
    return merged;
}

} // namespace XmpLocation
