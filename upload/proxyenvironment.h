#ifndef PROXYENVIRONMENT_H
#define PROXYENVIRONMENT_H

#include <QString>

// The proxy for an https request to `host`, chosen from the environment as curl and other
// command-line tools choose it: https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, unless
// no_proxy (or NO_PROXY) names the host. Empty: connect directly.
namespace ProxyEnvironment {

QString proxyFor(const QString &host);

// The no_proxy rule alone: "*" matches every host; any other entry matches the host itself and
// its subdomains (a leading dot is ignored), case-insensitively, a ":port" ignored.
bool isExcluded(const QString &host, const QString &noProxy);

// `text` with the credentials of the proxy URL `proxy` replaced by "***" wherever they appear,
// as written or percent-decoded; for any text about the proxy that is shown or written.
QString masked(const QString &text, const QString &proxy);

} // namespace ProxyEnvironment

#endif // PROXYENVIRONMENT_H
