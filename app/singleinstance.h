#ifndef SINGLEINSTANCE_H
#define SINGLEINSTANCE_H

#include "handoffmessage.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One window per user: a launch hands its files to this user's running window, or becomes the
// window later launches hand theirs to. The server is reachable by this user only; what
// arrives is untrusted and is checked again by whoever takes the files.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        HandedOver, // the running window took every file; this launch has nothing left to do
        Serving, // this launch is the window, and later launches reach it
        Alone, // this launch opens its own window, unreachable by others
    };

    // Bounds on what one connection may send and how long it may take.
    static constexpr int kMaxMessageBytes = HandoffMessage::kMaxBytes;
    static constexpr std::chrono::milliseconds kClientTimeout {5000};

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // How long each connection taken from now on may take to send its whole message.
    void setClientTimeout(std::chrono::milliseconds timeout) { m_clientTimeout = timeout; }

    // The server's full path in `runtimeDir`, and in this user's runtime directory (empty when
    // there is none: then every launch is alone, never a name everyone can reach).
    static QString serverNameIn(const QString &runtimeDir);
    static QString serverName();

    // Hands `files` (absolute paths) and the launcher's `activation` to the running window, or
    // becomes it. Blocks a few seconds at most, before any window exists.
    // With `history`, asks that window for its history window first.
    Role start(const QStringList &files, const HandoffMessage::Activation &activation = {},
        bool history = false);
    // The files this launch must open itself: all of them unless they were handed over.
    QStringList ownFiles() const { return m_ownFiles; }

signals:
    // A later launch's files, absolute but unchecked; empty when it only asks for the window.
    // `activation` is what that launch's launcher gave it to take the focus with.
    void filesArrived(const QStringList &files, const HandoffMessage::Activation &activation);
    // A later launch asks for the history window.
    void historyRequested(const HandoffMessage::Activation &activation);

private:
    bool serve(const QString &name);
    void take(QLocalSocket *socket);
    void readFrom(QLocalSocket *socket);
    // Forgets what `socket` had reserved; false when it was not being read.
    bool release(QLocalSocket *socket);
    void drop(QLocalSocket *socket, const QString &why);

    QStringList m_ownFiles;
    std::chrono::milliseconds m_clientTimeout = kClientTimeout;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    // Each connected launch being read, with the bytes its message declared (0: not yet).
    QHash<QLocalSocket *, int> m_reserved;
    int m_reservedBytes = 0;
};

#endif // SINGLEINSTANCE_H
