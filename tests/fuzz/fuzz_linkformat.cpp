// Fuzzes the lines quorbel-upload prints for a file name and a link the relay gave, in every
// format. Input: the file's base name, a NUL, the link (without a NUL: the name alone, with a
// plain link). Invariants: each line is one line without any control character, and it shows
// the link as one image of exactly that link and the name as its text. Markdown is read back by
// libcmark (CommonMark's reference parser), so the escaping is checked against a real reader,
// not against itself.
#include "upload/escapedtext.h"
#include "upload/linkformat.h"
#include "tests/support/fuzzcheck.h"
#include "tests/support/markupdecode.h"
#include "upload/get_size.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmark.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using FuzzCheck::violated;
using MarkupDecode::htmlUnescaped;

const QString kHost = QStringLiteral("ali");

bool hasControl(const QString &line)
{
    for (const QChar c : line) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return true;
    }
    return false;
}

struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// The Markdown line as CommonMark reads it: one paragraph holding one image and nothing else,
// whose destination is the link and whose text is the name as shown.
void checkMarkdown(const QString &line, const QString &link, const QString &shownName)
{
    const QByteArray text = line.toUtf8();
    const std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(text.constData(), std::size_t(text.size()), CMARK_OPT_DEFAULT));
    CHECK(document);
    cmark_node *paragraph = cmark_node_first_child(document.get());
    CHECK(paragraph && cmark_node_get_type(paragraph) == CMARK_NODE_PARAGRAPH);
    CHECK(!cmark_node_next(paragraph));
    cmark_node *image = cmark_node_first_child(paragraph);
    CHECK(image && cmark_node_get_type(image) == CMARK_NODE_IMAGE);
    CHECK(!cmark_node_next(image));
    const char *url = cmark_node_get_url(image);
    CHECK(url
        && MarkupDecode::percentDecoded(QString::fromUtf8(url))
            == MarkupDecode::percentDecoded(link));
    QString alt;
    for (cmark_node *part = cmark_node_first_child(image); part; part = cmark_node_next(part)) {
        // Emphasis, code or a link inside would mean the name was read as markup.
        CHECK(cmark_node_get_type(part) == CMARK_NODE_TEXT);
        alt += QString::fromUtf8(cmark_node_get_literal(part));
    }
    CHECK(alt == shownName);
}

void checkLine(const LinkFormat &format, const QString &file, const QString &link)
{
    const QString line = format.linkLine(file, kHost, link);
    CHECK(!hasControl(line));
    const QString shownName = escapeControls(baseNameOf(file));
    switch (format.kind()) {
    case LinkFormat::Url:
        CHECK(MarkupDecode::percentDecoded(line) == MarkupDecode::percentDecoded(link));
        break;
    case LinkFormat::Markdown:
        checkMarkdown(line, link, shownName);
        break;
    case LinkFormat::Html: {
        static const QRegularExpression image(
            QStringLiteral("^<img src=\"([^\"<>]*)\" alt=\"([^\"<>]*)\">$"));
        const QRegularExpressionMatch m = image.match(line);
        CHECK(m.hasMatch());
        CHECK(MarkupDecode::percentDecoded(htmlUnescaped(m.captured(1)))
            == MarkupDecode::percentDecoded(link));
        CHECK(htmlUnescaped(m.captured(2)) == shownName);
        break;
    }
    case LinkFormat::BbCode: {
        static const QRegularExpression image(QStringLiteral("^\\[img\\]([^\\[\\]]*)\\[/img\\]$"));
        const QRegularExpressionMatch m = image.match(line);
        CHECK(m.hasMatch());
        CHECK(MarkupDecode::percentDecoded(m.captured(1)) == MarkupDecode::percentDecoded(link));
        break;
    }
    case LinkFormat::Json: {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        CHECK(MarkupDecode::percentDecoded(o.value(QStringLiteral("link")).toString())
            == MarkupDecode::percentDecoded(link));
        CHECK(o.value(QStringLiteral("host")).toString() == kHost);
        // Qt's reader drops a U+FEFF that the text holds; the line itself is right.
        if (!file.contains(QChar(0xFEFF)))
            CHECK(o.value(QStringLiteral("file")).toString() == file);
        const std::optional<QString> failure = format.failureLine(file, kHost, link);
        CHECK(failure && !hasControl(*failure));
        CHECK(QJsonDocument::fromJson(failure->toUtf8()).object().size() == 3);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int split = input.indexOf('\0');
    const QString name = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString link = split < 0 ? QStringLiteral("https://localhost/i/a.png")
                                   : QString::fromUtf8(input.mid(split + 1));
    const QString file = QStringLiteral("shots/") + name;
    for (const QString &formatName : LinkFormat::names()) {
        const std::optional<LinkFormat> format = LinkFormat::fromName(formatName);
        CHECK(format);
        checkLine(*format, file, link);
    }
    return 0;
}
