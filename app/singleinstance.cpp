#include "singleinstance.h"

#include "upload/trace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace {

const QString kServerFile = QStringLiteral("org.example.quorbel");
const QString kLockSuffix = QStringLiteral(".lock");
// A message is a 4-byte big-endian length, then this tag and each path in UTF-8 ending in NUL.
const QByteArray kTag = QByteArrayLiteral("QRB1");
const char kAccepted = 'K';
constexpr int kLengthBytes = 4;
// Launches at the same moment wait this long at most for the one that became the window.
constexpr int kHandOverMs = 5000;
constexpr int kRetryMs = 20;
// Launches at once beyond this are turned away; each may hold a message's worth of memory.
constexpr int kMaxClients = 32;

struct Frame
{
    QByteArray bytes;
    int files = 0;
};

QByteArray lengthPrefixed(const QByteArray &payload)
{
    char length[kLengthBytes];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    return QByteArray(length, kLengthBytes) + payload;
}

// As few messages as the bound allows, in order; an empty list is one message (the window
// comes to the front).
QList<Frame> framesOf(const QStringList &files)
{
    QList<Frame> frames;
    Frame current {kTag, 0};
    for (const QString &file : files) {
        const QByteArray path = file.toUtf8() + '\0';
        if (current.files > 0
            && kLengthBytes + current.bytes.size() + path.size()
                > SingleInstance::kMaxMessageBytes) {
            frames << current;
            current = {kTag, 0};
        }
        current.bytes += path;
        ++current.files;
    }
    frames << current;
    for (Frame &frame : frames)
        frame.bytes = lengthPrefixed(frame.bytes);
    return frames;
}

// The paths of a whole payload, or nothing when it is not one a launch would send.
bool parsePayload(const QByteArray &payload, QStringList *files)
{
    if (!payload.startsWith(kTag))
        return false;
    const QByteArray body = payload.mid(kTag.size());
    if (body.isEmpty())
        return true;
    if (!body.endsWith('\0'))
        return false;
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    const QList<QByteArray> paths = body.left(body.size() - 1).split('\0');
    for (const QByteArray &bytes : paths) {
        QTextCodec::ConverterState state;
        const QString path = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
        if (bytes.isEmpty() || state.invalidChars > 0 || !QDir::isAbsolutePath(path))
            return false;
        *files << path;
    }
    return true;
}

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
    return socket.read(&answer, 1) == 1 && answer == kAccepted;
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
    return serverNameIn(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

SingleInstance::Role SingleInstance::start(const QStringList &files)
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

    const QList<Frame> frames = framesOf(files);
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
    if (m_received.size() >= kMaxClients) {
        traceLine(QStringLiteral("同时连接的启动太多, 断开一个"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_received.insert(socket, QByteArray());
    // Qt would otherwise buffer whatever a client sends, unbounded.
    socket->setReadBufferSize(kLengthBytes + kMaxMessageBytes + 1);
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket,
        [this, socket] { drop(socket, QStringLiteral("5 秒内没有收到完整消息")); });
    timeout->start(kClientTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (m_received.remove(socket) > 0)
            socket->deleteLater();
    });
    readFrom(socket);
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    auto pending = m_received.find(socket);
    if (pending == m_received.end())
        return;
    QByteArray &buffer = *pending;
    buffer += socket->read(kLengthBytes + kMaxMessageBytes + 1 - buffer.size());
    if (buffer.size() < kLengthBytes)
        return;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > quint32(kMaxMessageBytes - kLengthBytes)) {
        drop(socket, QStringLiteral("消息超过 1 MiB"));
        return;
    }
    const int whole = kLengthBytes + int(length);
    if (buffer.size() > whole || (buffer.size() == whole && socket->bytesAvailable() > 0)) {
        drop(socket, QStringLiteral("消息后面还有多余的数据"));
        return;
    }
    if (buffer.size() < whole)
        return;

    QStringList files;
    if (!parsePayload(buffer.mid(kLengthBytes), &files)) {
        drop(socket, QStringLiteral("消息格式不对"));
        return;
    }
    m_received.remove(socket);
    socket->write(&kAccepted, 1);
    socket->flush();
    socket->disconnectFromServer();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
    traceLine(QStringLiteral("另一个启动交来 %1 个文件").arg(files.size()));
    emit filesArrived(files);
}

void SingleInstance::drop(QLocalSocket *socket, const QString &why)
{
    if (m_received.remove(socket) == 0)
        return;
    traceLine(QStringLiteral("丢弃另一个启动的连接: ") + why);
    socket->abort();
    socket->deleteLater();
}
