#ifndef RELAYENDPOINT_H
#define RELAYENDPOINT_H

#include <QByteArray>
#include <QString>

// Where uploads go and whom to trust there.
struct RelayEndpoint
{
    QString host;
    int port = 443;
    // PEM certificates the relay's certificate must chain to; empty means the system's CAs.
    QByteArray pinnedCaPem;

    // "host" or "host:port"; what the URL and the Host, Origin and Referer headers carry.
    QString authority() const;
    QString uploadUrl() const;
    QString origin() const;
    QString referer() const;

    // The relay this build was made for.
    static RelayEndpoint build();
};

#endif // RELAYENDPOINT_H
