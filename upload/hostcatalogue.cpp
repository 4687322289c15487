#include "hostcatalogue.h"

#include <array>

namespace {

struct Host
{
    const char *label;
    const char *code;
};

// Codes go to the relay byte for byte, mixed case included.
constexpr std::array<Host, 8> kHosts {{
    {"阿里", "ali"},
    {"搜狗", "SouGou"},
    {"小米", "xiaomi"},
    {"百度", "BaiDu"},
    {"苏宁", "SuNing"},
    {"网易", "Neteasy"},
    {"头条", "toutiao"},
    {"牛图", "niupic"},
}};

} // namespace

namespace HostCatalogue {

QStringList labels()
{
    QStringList result;
    for (const Host &host : kHosts)
        result << QString::fromUtf8(host.label);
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

} // namespace HostCatalogue
