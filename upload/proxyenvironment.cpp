#include "proxyenvironment.h"

#include <QStringList>

namespace {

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
    if (entry.count(QLatin1Char(':')) == 1)
        return entry.left(entry.indexOf(QLatin1Char(':')));
    return entry;
}

} // namespace

namespace ProxyEnvironment {

bool isExcluded(const QString &host, const QString &noProxy)
{
    const QString name = withoutPort(host.trimmed()).toLower();
    const QStringList entries = noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &raw : entries) {
        QString entry = raw.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        entry = withoutPort(entry);
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('.')))
            entry.chop(1);
        if (entry.isEmpty())
            continue;
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

QString proxyFor(const QString &host)
{
    const QString proxy = firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty() || isExcluded(host, firstSet({"no_proxy", "NO_PROXY"})))
        return QString();
    return proxy;
}

} // namespace ProxyEnvironment
