#include "singleinstance.h"

#include "handoffmessage.h"
#include "upload/trace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

const QString kServerFile = QStringLiteral("org.example.quorbel");
const QString kLockSuffix = QStringLiteral(".lock");
// Launches at the same moment wait this long at most for the one that became the window.
constexpr int kHandOverMs = 5000;
constexpr int kRetryMs = 20;
// Launches at once beyond this are turned away.
constexpr int kMaxClients = 32;
// What the messages of launches at once may hold together, whatever their number: a sender
// that opens connection after connection cannot make the window hold more.
constexpr int kMaxPendingBytes = 4 * HandoffMessage::kMaxBytes;
constexpr int kLengthBytes = HandoffMessage::kLengthBytes;

bool deliver(const QString &name, const QByteArray &frame, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    // Only the window's answer says it took the files; anything short of it, and this launch
    // keeps them.
    if (!socket.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == HandoffMessage::kAccepted;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) { }

SingleInstance::~SingleInstance()
{
    // No launch may reach a window that is gone; the next one becomes the window.
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstance::serverNameIn(const QString &runtimeDir)
{
    if (runtimeDir.isEmpty())
        return QString();
    return QDir(runtimeDir).filePath(kServerFile);
}

QString SingleInstance::serverName()
{
#ifdef Q_OS_WIN
    // Windows' runtime location is the home folder; the user's temporary folder keeps the lock
    // file out of sight, and the pipe's name, being the user's own path, is the user's alone.
    const auto location = QStandardPaths::TempLocation;
#else
    const auto location = QStandardPaths::RuntimeLocation;
#endif
    return serverNameIn(QStandardPaths::writableLocation(location));
}

SingleInstance::Role SingleInstance::start(
    const QStringList &files, const HandoffMessage::Activation &activation, bool history)
{
    m_ownFiles = files;
    const QString name = serverName();
    if (name.isEmpty()) {
        traceLine(QStringLiteral("没有运行目录, 这个窗口不接收其他启动的文件"));
        return Role::Alone;
    }
    // Held while this launch is the window: whoever holds it is the one server, so a socket
    // found without a holder is stale and safe to remove. A killed window's lock goes stale.
    m_lock = std::make_unique<QLockFile>(name + kLockSuffix);
    m_lock->setStaleLockTime(0);

    QList<HandoffMessage::Message> frames = HandoffMessage::encode(files, activation);
    // A bare launch's frame would bring the main window to the front; the history asks for
    // its own window alone.
    if (history && files.isEmpty())
        frames.clear();
    if (history)
        frames.prepend({HandoffMessage::historyRequest(activation), 0});
    const QDeadlineTimer deadline(kHandOverMs);
    for (;;) {
        int delivered = 0;
        int filesDelivered = 0;
        while (delivered < frames.size() && deliver(name, frames[delivered].bytes, deadline)) {
            filesDelivered += frames[delivered].files;
            ++delivered;
        }
        if (delivered == frames.size()) {
            m_ownFiles.clear();
            return Role::HandedOver;
        }
        if (delivered > 0) {
            // The window took the first files and then stopped answering: keep the rest here.
            m_ownFiles = files.mid(filesDelivered);
            traceLine(QStringLiteral("正在运行的窗口没有收下全部文件, 其余的在这个窗口打开"));
            return Role::Alone;
        }
        if (m_lock->tryLock(0))
            return serve(name) ? Role::Serving : Role::Alone;
        if (m_lock->error() != QLockFile::LockFailedError || deadline.hasExpired()) {
            traceLine(QStringLiteral("无法交给正在运行的窗口, 在这个窗口打开"));
            return Role::Alone;
        }
        // Another launch holds the lock and is about to listen.
        QThread::msleep(kRetryMs);
    }
}

bool SingleInstance::serve(const QString &name)
{
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            take(socket);
    });
    if (!m_server->listen(name)) {
        traceLine(QStringLiteral("无法接收其他启动的文件: ") + m_server->errorString());
        delete m_server;
        m_server = nullptr;
        m_lock->unlock();
        return false;
    }
    return true;
}

void SingleInstance::take(QLocalSocket *socket)
{
    socket->setParent(this);
    if (m_reserved.size() >= kMaxClients) {
        traceLine(QStringLiteral("同时连接的启动太多, 断开一个"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_reserved.insert(socket, 0);
    // Qt would otherwise buffer whatever a client sends, unbounded.
    socket->setReadBufferSize(kLengthBytes + kMaxMessageBytes + 1);
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    const double seconds = std::chrono::duration<double>(m_clientTimeout).count();
    connect(timeout, &QTimer::timeout, socket, [this, socket, seconds] {
        drop(socket, QStringLiteral("%1 秒内没有收到完整消息").arg(seconds));
    });
    timeout->start(m_clientTimeout);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (release(socket))
            socket->deleteLater();
    });
    readFrom(socket);
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    auto reserved = m_reserved.find(socket);
    if (reserved == m_reserved.end())
        return;
    // The bytes stay in the socket's own bounded buffer until the whole message is there.
    char prefix[kLengthBytes];
    if (socket->peek(prefix, kLengthBytes) < kLengthBytes)
        return;
    const quint32 length = HandoffMessage::declaredLength(QByteArray(prefix, kLengthBytes));
    if (length > quint32(kMaxMessageBytes - kLengthBytes)) {
        drop(socket, QStringLiteral("消息超过 1 MiB"));
        return;
    }
    const int whole = kLengthBytes + int(length);
    if (*reserved == 0) {
        if (m_reservedBytes + whole > kMaxPendingBytes) {
            drop(socket, QStringLiteral("同时交来的消息太多"));
            return;
        }
        *reserved = whole;
        m_reservedBytes += whole;
    }
    if (socket->bytesAvailable() > whole) {
        drop(socket, QStringLiteral("消息后面还有多余的数据"));
        return;
    }
    if (socket->bytesAvailable() < whole)
        return;
    const QByteArray buffer = socket->read(whole);

    const QByteArray payload = buffer.mid(kLengthBytes);
    const std::optional<HandoffMessage::Activation> history
        = HandoffMessage::decodeHistoryRequest(payload);
    const std::optional<HandoffMessage::Received> message
        = history ? HandoffMessage::Received {{}, *history} : HandoffMessage::decode(payload);
    if (!message) {
        drop(socket, QStringLiteral("消息格式不对"));
        return;
    }
    release(socket);
    socket->write(&HandoffMessage::kAccepted, 1);
    socket->flush();
    socket->disconnectFromServer();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
    if (history) {
        traceLine(QStringLiteral("另一个启动要打开上传记录"));
        emit historyRequested(*history);
        return;
    }
    traceLine(QStringLiteral("另一个启动交来 %1 个文件").arg(message->files.size()));
    emit filesArrived(message->files, message->activation);
}

bool SingleInstance::release(QLocalSocket *socket)
{
    const auto reserved = m_reserved.find(socket);
    if (reserved == m_reserved.end())
        return false;
    m_reservedBytes -= *reserved;
    m_reserved.erase(reserved);
    return true;
}

void SingleInstance::drop(QLocalSocket *socket, const QString &why)
{
    if (!release(socket))
        return;
    traceLine(QStringLiteral("丢弃另一个启动的连接: ") + why);
    socket->abort();
    socket->deleteLater();
}
