#include "xmplocation.h"

#include <QHash>
#include <QPair>

namespace {

const QByteArray kPhotoshop = QByteArrayLiteral("http://ns.adobe.com/photoshop/1.0/");
const QByteArray kIptcCore = QByteArrayLiteral("http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/");
const QByteArray kIptcExt = QByteArrayLiteral("http://iptc.org/std/Iptc4xmpExt/2008-02-29/");
// Where a packet forgets to declare them, the usual prefixes stand for their namespaces.
const QHash<QByteArray, QByteArray> kUsualPrefixes {
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"photoshop", kPhotoshop},
    {"Iptc4xmpCore", kIptcCore},
    {"Iptc4xmpExt", kIptcExt},
    {"drone-dji", "http://www.dji.com/drone-dji/1.0/"},
};
// Words that may name a location in markup the tokenizer could not follow.
const QByteArray kDoubtful[] {"GPS", "Gps", "Latitude", "Longitude", "Longtitude", "Altitude",
    "City", "State", "Country", "Location"};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-' || c == '.' || c == ':' || uchar(c) >= 0x80;
}

struct Attribute
{
    int start = 0; // of its name
    int end = 0; // one past its closing quote
    QByteArray name;
    QByteArray value;
};

struct StartTag
{
    int end = 0; // one past the '>'; the text's end when cut
    QByteArray name;
    QVector<Attribute> attributes;
    bool empty = false;
    bool cut = false;
    bool malformed = false;
};

struct Open
{
    QByteArray name;
    int bindings = 0; // namespace declarations it made
};

class Tokenizer
{
public:
    explicit Tokenizer(const QByteArray &text) : text(text) { }
    XmpLocation::Ranges run();

private:
    int skipSpace(int at) const
    {
        while (at < text.size() && isSpace(text.at(at)))
            ++at;
        return at;
    }
    int nameEnd(int at) const
    {
        while (at < text.size() && isNameChar(text.at(at)))
            ++at;
        return at;
    }
    int skipPast(int at, const char *end) const
    {
        const int found = text.indexOf(end, at);
        return found < 0 ? text.size() : found + int(qstrlen(end));
    }
    int markup(int at);
    StartTag startTag(int at) const;
    bool attribute(StartTag &tag, int &at) const;
    int endTag(int at);
    void element(int at, const StartTag &tag);
    QByteArray uri(const QByteArray &qname, bool element) const;
    bool isLocation(const QByteArray &qname, bool element) const;
    void add(int start, int end) { found.ranges.append({start, end - start}); }
    bool doubtfulLeft() const;

    const QByteArray &text;
    QVector<QPair<QByteArray, QByteArray>> bindings; // prefix, URI; innermost last
    QVector<Open> open;
    int blankDepth = -1; // the depth of the location element being blanked
    int blankFrom = 0;
    bool malformed = false;
    XmpLocation::Ranges found;
};

XmpLocation::Ranges Tokenizer::run()
{
    int at = 0;
    while (at < text.size()) {
        const int lt = text.indexOf('<', at);
        if (lt < 0)
            break;
        at = markup(lt);
    }
    // Cut inside a location element: it runs to the end.
    if (blankDepth >= 0)
        add(blankFrom, text.size());
    if (malformed && doubtfulLeft())
        found.uncertain = true;
    return found;
}

// Reads the markup at `at` (a '<') and returns where the text goes on.
int Tokenizer::markup(int at)
{
    if (text.mid(at, 4) == "<!--")
        return skipPast(at + 4, "-->");
    if (text.mid(at, 9) == "<![CDATA[")
        return skipPast(at + 9, "]]>");
    if (text.mid(at, 2) == "<?")
        return skipPast(at + 2, "?>");
    if (text.mid(at, 2) == "<!") {
        // A document type may declare entities that no reader here expands the same way.
        malformed = true;
        return skipPast(at + 2, ">");
    }
    if (text.mid(at, 2) == "</")
        return endTag(at);
    if (at + 1 >= text.size())
        return text.size();
    if (!isNameChar(text.at(at + 1))) {
        malformed = true;
        return at + 1;
    }
    const StartTag tag = startTag(at);
    malformed = malformed || tag.malformed;
    element(at, tag);
    return tag.end;
}

// The start tag at `at` ("<name ..."), as far as it goes.
StartTag Tokenizer::startTag(int at) const
{
    StartTag tag;
    const int end = nameEnd(at + 1);
    tag.name = text.mid(at + 1, end - at - 1);
    int i = end;
    while (true) {
        i = skipSpace(i);
        if (i >= text.size()) {
            tag.cut = true;
            tag.end = text.size();
            return tag;
        }
        if (text.at(i) == '>' || text.mid(i, 2) == "/>") {
            tag.empty = text.at(i) == '/';
            tag.end = i + (tag.empty ? 2 : 1);
            return tag;
        }
        if (!attribute(tag, i)) {
            tag.end = tag.cut ? text.size() : skipPast(i, ">");
            return tag;
        }
    }
}

// One attribute at `at`, glued to the one before or not; false at markup it cannot read.
bool Tokenizer::attribute(StartTag &tag, int &at) const
{
    Attribute a;
    a.start = at;
    const int end = nameEnd(at);
    a.name = text.mid(at, end - at);
    int i = skipSpace(end);
    const bool named = !a.name.isEmpty();
    if (i < text.size() && named && text.at(i) == '=')
        i = skipSpace(i + 1);
    else if (i < text.size())
        tag.malformed = true;
    const char quote = i < text.size() ? text.at(i) : '\0';
    if (i < text.size() && quote != '"' && quote != '\'')
        tag.malformed = true;
    if (tag.malformed)
        return false;
    const int close = i < text.size() ? text.indexOf(quote, i + 1) : -1;
    tag.cut = close < 0;
    a.end = tag.cut ? text.size() : close + 1;
    a.value = tag.cut ? QByteArray() : text.mid(i + 1, close - i - 1);
    tag.attributes.append(a);
    at = a.end;
    return !tag.cut;
}

// Takes in an element's start tag: its namespace declarations, and its location properties.
void Tokenizer::element(int at, const StartTag &tag)
{
    int declared = 0;
    for (const Attribute &a : tag.attributes) {
        if (a.name == "xmlns" || a.name.startsWith("xmlns:")) {
            bindings.append({a.name.mid(6), a.value});
            ++declared;
        }
    }
    const bool inside = blankDepth >= 0;
    if (!inside && isLocation(tag.name, true)) {
        if (tag.empty || tag.cut) {
            add(at, tag.end);
        } else {
            blankDepth = open.size();
            blankFrom = at;
        }
    } else if (!inside) {
        for (const Attribute &a : tag.attributes) {
            if (!a.name.startsWith("xmlns") && isLocation(a.name, false))
                add(a.start, a.end);
        }
    }
    if (tag.empty || tag.cut)
        bindings.resize(bindings.size() - declared);
    else
        open.append({tag.name, declared});
}

int Tokenizer::endTag(int at)
{
    const int end = nameEnd(at + 2);
    const QByteArray name = text.mid(at + 2, end - at - 2);
    const int gt = skipSpace(end);
    if (gt >= text.size())
        return text.size();
    if (text.at(gt) != '>')
        malformed = true;
    // Closes the innermost element of that name; a stray end tag closes nothing.
    int depth = open.size() - 1;
    while (depth >= 0 && open.at(depth).name != name)
        --depth;
    if (depth < 0 || depth != open.size() - 1)
        malformed = true;
    if (depth < 0)
        return gt + 1;
    while (open.size() > depth) {
        bindings.resize(bindings.size() - open.last().bindings);
        open.removeLast();
    }
    if (blankDepth >= 0 && depth <= blankDepth) {
        add(blankFrom, gt + 1);
        blankDepth = -1;
    }
    return gt + 1;
}

// The namespace of a name, as its prefix (or, for an element, the default) is bound here.
QByteArray Tokenizer::uri(const QByteArray &qname, bool element) const
{
    const int colon = qname.indexOf(':');
    if (colon < 0 && !element)
        return QByteArray();
    const QByteArray prefix = colon < 0 ? QByteArray() : qname.left(colon);
    for (int i = bindings.size() - 1; i >= 0; --i) {
        if (bindings.at(i).first == prefix)
            return bindings.at(i).second;
    }
    return kUsualPrefixes.value(prefix);
}

bool Tokenizer::isLocation(const QByteArray &qname, bool element) const
{
    const int colon = qname.indexOf(':');
    return XmpLocation::isLocationProperty(uri(qname, element), qname.mid(colon + 1));
}

// Whether a word that may name a location stands outside what is blanked already.
bool Tokenizer::doubtfulLeft() const
{
    QByteArray left = text;
    for (const XmpLocation::Range &r : found.ranges)
        left.replace(r.start, r.length, QByteArray(r.length, ' '));
    for (const QByteArray &word : kDoubtful) {
        if (left.contains(word))
            return true;
    }
    return false;
}

} // namespace

namespace XmpLocation {

bool isLocationProperty(const QByteArray &uri, const QByteArray &local)
{
    if (local.startsWith("GPS") || local.startsWith("Gps") || local.contains("Latitude")
        || local.contains("Longitude") || local.contains("Longtitude")
        || local == "AbsoluteAltitude")
        return true;
    if (uri == kPhotoshop)
        return local == "City" || local == "State" || local == "Country";
    if (uri == kIptcCore)
        return local == "Location" || local == "CountryCode";
    if (uri == kIptcExt)
        return local == "LocationCreated" || local == "LocationShown";
    return false;
}

bool isLocationTag(const QByteArray &qname)
{
    const int colon = qname.indexOf(':');
    const QByteArray prefix = qname.left(qMax(0, colon)).toLower();
    QByteArray uri;
    for (auto usual = kUsualPrefixes.cbegin(); usual != kUsualPrefixes.cend(); ++usual) {
        if (usual.key().toLower() == prefix)
            uri = usual.value();
    }
    return isLocationProperty(uri, qname.mid(colon + 1));
}

Ranges locationRanges(const QByteArray &text)
{
    Ranges ranges = Tokenizer(text).run();
    // Attributes and elements were found in text order, apart; overlaps cannot arise, but a
    // cut element and the attribute before it may touch.
    QVector<Range> merged;
    for (const Range &r : qAsConst(ranges.ranges)) {
        if (!merged.isEmpty() && r.start <= merged.last().start + merged.last().length) {
            Range &last = merged.last();
            last.length = qMax(last.start + last.length, r.start + r.length) - last.start;
        } else {
            merged.append(r);
        }
    }
    ranges.ranges = merged;
    return ranges;
}

} // namespace XmpLocation
