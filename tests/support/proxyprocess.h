#ifndef PROXYPROCESS_H
#define PROXYPROCESS_H

#include "loopbackport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// Debian's tinyproxy on a free loopback port, with a configuration and a log of its own,
// allowing CONNECT to one port only.
//
//   ProxyProcess proxy;
//   QVERIFY(proxy.start(relay.port()));
//   env.insert("https_proxy", proxy.url());
//   ... upload ...
//   QCOMPARE(proxy.connects(), QStringList("localhost:" + QString::number(relay.port())));
class ProxyProcess
{
public:
    ProxyProcess();
    ~ProxyProcess(); // stops the proxy
    ProxyProcess(const ProxyProcess &) = delete;
    ProxyProcess &operator=(const ProxyProcess &) = delete;

    // Waits (at most 10 s) until it accepts connections. With `user` and `password` it answers
    // 407 to every request that does not carry them (Basic).
    bool start(
        int connectPort, const QString &user = QString(), const QString &password = QString());
    void stop();

    int port() const { return m_port; }
    QString url() const;
    // The targets of the CONNECT requests in its log, oldest first.
    QStringList connects() const;
    QString log() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// A stand-in for a TLS-intercepting proxy (tests/interceptproxy.cpp): it answers CONNECT and
// then answers TLS itself, with one of the certificates scripts/make-certs made.
class InterceptProxyProcess
{
public:
    InterceptProxyProcess();
    ~InterceptProxyProcess();
    InterceptProxyProcess(const InterceptProxyProcess &) = delete;
    InterceptProxyProcess &operator=(const InterceptProxyProcess &) = delete;

    // `certBase`: localhost, rogue, otherhost, ... as in the certificate directory.
    bool start(const QString &certBase);

    int port() const { return m_port; }
    QString url() const;
    // What it saw, one line each: "connect HOST:PORT", "handshake ok", "handshake failed",
    // "request bytes N".
    QStringList events();

private:
    std::unique_ptr<QProcess> m_process;
    QStringList m_events;
    int m_port = 0;
};

#endif // PROXYPROCESS_H
