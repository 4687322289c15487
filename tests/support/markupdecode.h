#ifndef MARKUPDECODE_H
#define MARKUPDECODE_H

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <cctype>

// What a reader of quorbel-upload's lines gets back from them, for checks of its markup.
namespace MarkupDecode {

// Percent-encoding is the same address: compared with it undone on both sides. Only "%" and
// two hex digits is an escape (QByteArray::fromPercentEncoding decodes "%zz" too).
inline QByteArray percentDecoded(const QString &link)
{
    const QByteArray bytes = link.toUtf8();
    QByteArray out;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && std::isxdigit(uchar(bytes[i + 1]))
            && std::isxdigit(uchar(bytes[i + 2]))) {
            out += char(bytes.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// The entities an HTML writer (ours or cmark) uses for text and attribute values.
inline QString htmlUnescaped(QString text)
{
    text.replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#x27;"), QLatin1String("'"))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"));
    return text.replace(QLatin1String("&amp;"), QLatin1String("&"));
}

} // namespace MarkupDecode

#endif // MARKUPDECODE_H
