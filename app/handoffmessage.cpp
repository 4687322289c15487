#include "handoffmessage.h"

#include <QDir>
#include <QTextCodec>
#include <QtEndian>

namespace {

const QByteArray kTag = QByteArrayLiteral("QRB1");

QByteArray lengthPrefixed(const QByteArray &payload)
{
    char length[HandoffMessage::kLengthBytes];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    return QByteArray(length, HandoffMessage::kLengthBytes) + payload;
}

} // namespace

QList<HandoffMessage::Message> HandoffMessage::encode(const QStringList &files)
{
    QList<Message> messages;
    Message current {kTag, 0};
    for (const QString &file : files) {
        const QByteArray path = file.toUtf8() + '\0';
        if (current.files > 0 && kLengthBytes + current.bytes.size() + path.size() > kMaxBytes) {
            messages << current;
            current = {kTag, 0};
        }
        current.bytes += path;
        ++current.files;
    }
    messages << current;
    for (Message &message : messages)
        message.bytes = lengthPrefixed(message.bytes);
    return messages;
}

quint32 HandoffMessage::declaredLength(const QByteArray &message)
{
    if (message.size() < kLengthBytes)
        return 0;
    return qFromBigEndian<quint32>(message.constData());
}

std::optional<QStringList> HandoffMessage::decode(const QByteArray &payload)
{
    if (!payload.startsWith(kTag))
        return std::nullopt;
    const QByteArray body = payload.mid(kTag.size());
    QStringList files;
    if (body.isEmpty())
        return files;
    if (!body.endsWith('\0'))
        return std::nullopt;
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    const QList<QByteArray> paths = body.left(body.size() - 1).split('\0');
    for (const QByteArray &bytes : paths) {
        // A byte order mark is part of the name, not something to strip from it.
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        const QString path = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
        if (bytes.isEmpty() || state.invalidChars > 0 || state.remainingChars > 0
            || !QDir::isAbsolutePath(path))
            return std::nullopt;
        files << path;
    }
    return files;
}
