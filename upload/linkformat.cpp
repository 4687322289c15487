#include "linkformat.h"

#include "escapedtext.h"
#include "get_size.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

struct Name
{
    const char *name;
    LinkFormat::Kind kind;
};

constexpr std::array kNames {
    Name {"url", LinkFormat::Url},
    Name {"markdown", LinkFormat::Markdown},
    Name {"html", LinkFormat::Html},
    Name {"bbcode", LinkFormat::BbCode},
    Name {"json", LinkFormat::Json},
};

// What would end or open markup around a link: percent-encoded in Markdown and BBCode. A
// backslash too, which Markdown would take as an escape.
const QString kLinkMarkup = QStringLiteral(" ()[]<>\"\\");
// What would end the image's text or start markup inside it, escaped as CommonMark allows for
// any ASCII punctuation.
const QString kMarkdownSpecial = QStringLiteral("\\`*_[]<&");

QString percentEncoded(const QString &text)
{
    QString out;
    for (const char byte : text.toUtf8())
        out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

// The link with what no line may hold (control characters) percent-encoded, and in markup
// also what would end it: the same address, so a browser goes where the relay pointed.
QString encodedLink(const QString &link, const QString &markup = QString())
{
    QString out;
    out.reserve(link.size());
    for (int i = 0; i < link.size(); ++i) {
        const QChar c = link.at(i);
        if (c.isHighSurrogate() && i + 1 < link.size() && link.at(i + 1).isLowSurrogate()) {
            out += c;
            out += link.at(++i);
        } else if (c.isSurrogate()) {
            out += percentEncoded(QString(QChar::ReplacementCharacter));
        } else if (isControlChar(c.unicode()) || markup.contains(c)) {
            out += percentEncoded(QString(c));
        } else {
            out += c;
        }
    }
    return out;
}

// CommonMark decodes entities in a destination, and cmark before backslash escapes: a link's &
// goes in as an entity itself, so "&amp;" in a link stays what it is.
QString markdownDestination(const QString &link)
{
    return encodedLink(link, kLinkMarkup).replace(QLatin1Char('&'), QLatin1String("&amp;"));
}

QString markdownEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (kMarkdownSpecial.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// QJsonDocument escapes C0 itself; DEL and C1 go the same way, so the line holds no raw
// control character and still reads back as the same text.
QString jsonLine(const QJsonObject &object)
{
    const QString compact = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(compact.size());
    for (const QChar c : compact) {
        if (isControlChar(c.unicode()))
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QStringList LinkFormat::names()
{
    QStringList result;
    for (const Name &n : kNames)
        result << QString::fromLatin1(n.name);
    return result;
}

std::optional<LinkFormat> LinkFormat::fromName(const QString &name)
{
    for (const Name &n : kNames) {
        if (name == QLatin1String(n.name))
            return LinkFormat(n.kind);
    }
    return std::nullopt;
}

QString LinkFormat::linkLine(
    const QString &file, const QString &hostCode, const QString &link, bool locationRemoved) const
{
    // A name is shown, never markup: its control characters written out, its markup escaped.
    const QString name = escapeControls(baseNameOf(file));
    switch (m_kind) {
    case Url:
        return encodedLink(link);
    case Markdown:
        return QStringLiteral("![%1](%2)").arg(markdownEscaped(name), markdownDestination(link));
    case Html:
        return QStringLiteral("<img src=\"%1\" alt=\"%2\">")
            .arg(encodedLink(link).toHtmlEscaped(), name.toHtmlEscaped());
    case BbCode:
        return QStringLiteral("[img]%1[/img]").arg(encodedLink(link, kLinkMarkup));
    case Json: {
        QJsonObject object {{QStringLiteral("file"), file}, {QStringLiteral("host"), hostCode},
            {QStringLiteral("link"), encodedLink(link)}};
        if (locationRemoved)
            object.insert(QStringLiteral("location_removed"), true);
        return jsonLine(object);
    }
    }
    return encodedLink(link);
}

std::optional<QString> LinkFormat::failureLine(
    const QString &file, const QString &hostCode, const QString &reason) const
{
    if (m_kind != Json)
        return std::nullopt;
    return jsonLine({{QStringLiteral("file"), file}, {QStringLiteral("host"), hostCode},
        {QStringLiteral("error"), reason}});
}
