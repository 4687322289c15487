/*
 * Turns an uploaded file's link into the line printed for it, in a format chosen by name, and a
 * failure into a line where the format has one. A single table ties names to kinds: names() lists
 * it for help and error texts, fromName() searches it, and linkLine() and failureLine() then act
 * on the kind found. File names are escaped for the Markdown or HTML around them, while JSON
 * quoting is left to QJsonDocument.
 */
#include "linkformat.h"

#include "upload/get_size.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

struct Name
{
    const char *name;
    LinkFormat::Kind kind;
};

// The order matters: the command line takes the first name as the default of --format, here url. A
// new kind needs an entry here and a case in linkLine().
constexpr std::array kNames {
    Name {"url", LinkFormat::Url},
    Name {"markdown", LinkFormat::Markdown},
    Name {"html", LinkFormat::Html},
    Name {"bbcode", LinkFormat::BbCode},
    Name {"json", LinkFormat::Json},
};

// What would end the image's text or start markup inside it, escaped as CommonMark allows for
// any ASCII punctuation.
const QString kMarkdownSpecial = QStringLiteral("\\`*[]<&");

QString markdownEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // For example, a[1].png becomes a\[1\].png.
        if (kMarkdownSpecial.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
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
    const QString &file, const QString &hostCode, const QString &link) const
{
    switch (m_kind) {
    case Url:
        return link;
    case Markdown:
        return QStringLiteral("![%1](%2)").arg(markdownEscaped(baseNameOf(file)), link);
    case Html:
        return QStringLiteral("<img src=\"%1\" alt=\"%2\">")
            .arg(link.toHtmlEscaped(), baseNameOf(file).toHtmlEscaped());
    case BbCode:
        return QStringLiteral("[img]%1[/img]").arg(link);
    case Json:
        // QJsonObject sorts its keys, so the line reads file, host, link whatever the order here.
        return jsonLine({{QStringLiteral("file"), file}, {QStringLiteral("host"), hostCode},
            {QStringLiteral("link"), link}});
    }
    return link;
}

std::optional<QString> LinkFormat::failureLine(
    const QString &file, const QString &hostCode, const QString &reason) const
{
    if (m_kind != Json)
        return std::nullopt;
    return jsonLine({{QStringLiteral("file"), file}, {QStringLiteral("host"), hostCode},
        {QStringLiteral("error"), reason}});
}
