#ifndef LINKFORMAT_H
#define LINKFORMAT_H

#include <QString>
#include <QStringList>

#include <optional>

// How quorbel-upload writes one result line on standard output.
class LinkFormat
{
public:
    enum Kind { Url, Markdown, Html, BbCode, Json };

    // The names --format takes, in the order --help lists them; the first is the default.
    static QStringList names();
    static std::optional<LinkFormat> fromName(const QString &name);

    // The line for an uploaded file, without its line end: always one line, whatever the
    // name and the link hold. `file` is the path as given, `hostCode` the host it went to;
    // JSON says when the photo's location was removed.
    QString linkLine(const QString &file, const QString &hostCode, const QString &link,
        bool locationRemoved = false) const;
    // The line on standard output for a failed file, or nothing: only JSON gives one, so a
    // reader of that output has a line for every file.
    std::optional<QString> failureLine(
        const QString &file, const QString &hostCode, const QString &reason) const;

    explicit LinkFormat(Kind kind = Url) : m_kind(kind) { }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

#endif // LINKFORMAT_H
