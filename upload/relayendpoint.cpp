/*
 * Builds the relay's address strings in layers: authority() feeds origin(), which feeds
 * uploadUrl() and referer(), so a change of host or port reaches them all.
 */
#include "relayendpoint.h"

#include "relayconfig.h"
#include "relayprotocol.h"

namespace {
constexpr int kDefaultHttpsPort = 443;
}

QString RelayEndpoint::authority() const
{
    // https implies 443, so it is left out; port 8443 gives "host:8443".
    if (port == kDefaultHttpsPort)
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}

QString RelayEndpoint::uploadUrl() const
{
    return origin() + QLatin1String(RelayProtocol::kUploadPath);
}

QString RelayEndpoint::origin() const
{
    return QStringLiteral("https://") + authority();
}

QString RelayEndpoint::referer() const
{
    return origin() + QLatin1Char('/');
}

RelayEndpoint RelayEndpoint::build()
{
    RelayEndpoint relay;
    relay.host = QStringLiteral(QUORBEL_RELAY_HOST);
    relay.port = QUORBEL_RELAY_PORT;
    relay.pinnedCaPem = QByteArray(kRelayPinnedCaPem);
    return relay;
}
