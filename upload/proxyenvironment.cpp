/*
 * Chooses a proxy from the environment, applies the no-proxy list to a host, and hides a proxy's
 * credentials in text to be shown. proxyFor() reads the variables at each call and uses
 * isExcluded() for the exceptions; masked() works only on the strings it is given.
 */
#include "proxyenvironment.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// A variable holding only blanks counts as unset, so the next name is tried.
QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// "[::1]:8080" -> "::1", "h.example:80" -> "h.example", "h.example" -> "h.example".
QString withoutPort(const QString &entry)
{
    if (entry.startsWith(QLatin1Char('['))) {
        const int close = entry.indexOf(QLatin1Char(']'));
        return close > 0 ? entry.mid(1, close - 1) : entry;
    }
    // Two or more colons without brackets mean a bare IPv6 address, which has no port to cut.
    if (entry.count(QLatin1Char(':')) == 1)
        return entry.left(entry.indexOf(QLatin1Char(':')));
    return entry;
}

const QString kHidden = QStringLiteral("***");

// Where the credentials of a proxy URL stand: after the scheme, before the last "@" (a
// malformed URL may hold more than one; hiding too much is the safe side).
struct Span
{
    int from = 0;
    int length = 0;
};

Span credentialsIn(const QString &proxy)
{
    const int schemeEnd = proxy.indexOf(QLatin1String("://"));
    const int from = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const int at = proxy.lastIndexOf(QLatin1Char('@'));
    return at > from ? Span {from, at - from} : Span {};
}

} // namespace

namespace ProxyEnvironment {

QString masked(const QString &text, const QString &proxy)
{
    const Span span = credentialsIn(proxy);
    if (span.length == 0)
        return text;
    const QString credentials = proxy.mid(span.from, span.length);
    // Takes everything after the first colon, as a password may hold colons itself.
    const QString password = credentials.section(QLatin1Char(':'), 1);
    QStringList secrets;
    for (const QString &secret : {credentials, password}) {
        // An empty secret would match between all characters in replace(). The decoded form is
        // added because a message may show the password unescaped.
        if (!secret.isEmpty())
            secrets << secret << QUrl::fromPercentEncoding(secret.toUtf8());
    }
    // Longest first, so a password inside the whole credentials leaves no part behind.
    std::sort(secrets.begin(), secrets.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString &secret : qAsConst(secrets))
        out.replace(secret, kHidden);
    return out;
}

bool isExcluded(const QString &host, const QString &noProxy)
{
    const QString name = withoutPort(host.trimmed()).toLower();
    const QStringList entries = noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &raw : entries) {
        QString entry = raw.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        entry = withoutPort(entry);
        // ".example.com" thus also covers "example.com" itself.
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('.')))
            entry.chop(1);
        if (entry.isEmpty())
            continue;
        // The added dot keeps "notexample.com" from matching "example.com".
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

QString proxyFor(const QString &host)
{
    // The first name with a value wins, and the link's scheme plays no part.
    const QString proxy = firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty() || isExcluded(host, firstSet({"no_proxy", "NO_PROXY"})))
        return QString();
    return proxy;
}

} // namespace ProxyEnvironment
