/*
 * Expands the lines of hostlist.h into one constant table and answers lookups in both directions
 * by scanning it from the start.
 */
#include "hostcatalogue.h"

#include <array>

namespace {

struct Host
{
    const char *label;
    const char *code;
};

// The array takes its length from the entries, so a line added to the list needs no count changed
// here.
constexpr std::array kHosts {
#define QUORBEL_HOST(label, code) Host {label, code},
#include "hostlist.h"
#undef QUORBEL_HOST
};

} // namespace

namespace HostCatalogue {

QStringList labels()
{
    QStringList result;
    // Labels hold Chinese text and are decoded as UTF-8; the codes are plain ASCII.
    for (const Host &host : kHosts)
        result << QString::fromUtf8(host.label);
    return result;
}

QStringList codes()
{
    QStringList result;
    for (const Host &host : kHosts)
        result << QString::fromLatin1(host.code);
    return result;
}

QString codeOf(const QString &label)
{
    for (const Host &host : kHosts) {
        if (label == QString::fromUtf8(host.label))
            return QString::fromLatin1(host.code);
    }
    return QString();
}

QString labelOf(const QString &code)
{
    for (const Host &host : kHosts) {
        if (code == QLatin1String(host.code))
            return QString::fromUtf8(host.label);
    }
    return QString();
}

} // namespace HostCatalogue
