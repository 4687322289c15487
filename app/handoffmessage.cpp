/*
 * Packs a launch's activation tokens and paths into length-prefixed messages and parses payloads
 * back, refusing a payload whole at its first malformed part. encode and historyRequest build on
 * appendActivation and lengthPrefixed, and both decoders on takeActivation. The decoders expect
 * the payload alone: the caller reads the prefix through declaredLength and strips it first. No
 * state is kept between calls.
 */
#include "handoffmessage.h"

#include <QDir>
#include <QTextCodec>
#include <QtEndian>

namespace {

// QRB1 carried no activation field; its launches are refused like any malformed message.
const QByteArray kTag = QByteArrayLiteral("QRB2");
// Differs from kTag, so neither decoder accepts the other's payload.
const QByteArray kHistoryTag = QByteArrayLiteral("QRH2");

QByteArray lengthPrefixed(const QByteArray &payload)
{
    char length[HandoffMessage::kLengthBytes];
    qToBigEndian<quint32>(quint32(payload.size()), length);
    // The size is given because the prefix may hold zero bytes: a 6-byte payload gets 00 00 00 06.
    return QByteArray(length, HandoffMessage::kLengthBytes) + payload;
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // A byte order mark is part of the text, not something to strip from it.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text
        = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a sequence cut off at the end, such as a final lone C3 byte.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

bool isToken(const QByteArray &bytes)
{
    if (bytes.size() > HandoffMessage::kMaxTokenBytes)
        return false;
    const std::optional<QString> text = utf8Text(bytes);
    if (!text)
        return false;
    for (const QChar c : *text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// One NUL-ended token from the front of `body`.
std::optional<QByteArray> takeToken(QByteArray &body)
{
    const int end = body.indexOf('\0');
    if (end < 0)
        return std::nullopt;
    const QByteArray token = body.left(end);
    if (!isToken(token))
        return std::nullopt;
    body.remove(0, end + 1);
    return token;
}

} // namespace

void HandoffMessage::appendActivation(QByteArray &body, const Activation &activation)
{
    // An empty token still writes its NUL, so two empty ones add two bytes and takeActivation
    // finds where the paths start.
    body += activation.xdgToken + '\0' + activation.startupId + '\0';
}

bool HandoffMessage::isWellFormed(const Activation &activation)
{
    // A NUL is a control character: isToken refuses it with the others.
    return isToken(activation.xdgToken) && isToken(activation.startupId);
}

std::optional<HandoffMessage::Activation> HandoffMessage::takeActivation(QByteArray &body)
{
    // Works on a copy, so body is unchanged when the second token fails after the first was taken.
    QByteArray rest = body;
    const std::optional<QByteArray> xdgToken = takeToken(rest);
    if (!xdgToken)
        return std::nullopt;
    const std::optional<QByteArray> startupId = takeToken(rest);
    if (!startupId)
        return std::nullopt;
    body = rest;
    return Activation {*xdgToken, *startupId};
}

QList<HandoffMessage::Message> HandoffMessage::encode(
    const QStringList &files, const Activation &activation)
{
    QByteArray head = kTag;
    appendActivation(head, activation);
    QList<Message> messages;
    Message current {head, 0};
    for (const QString &file : files) {
        const QByteArray path = file.toUtf8() + '\0';
        // Counts the length prefix, though it is added only after the loop. A message without a
        // path yet is not closed, or one with the activation alone would go out ahead of the
        // files.
        if (current.files > 0 && kLengthBytes + current.bytes.size() + path.size() > kMaxBytes) {
            messages << current;
            current = {head, 0};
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
    // A declared length of zero also gives 0, so only the size tells the two apart.
    if (message.size() < kLengthBytes)
        return 0;
    return qFromBigEndian<quint32>(message.constData());
}

std::optional<HandoffMessage::Received> HandoffMessage::decode(const QByteArray &payload)
{
    if (!payload.startsWith(kTag))
        return std::nullopt;
    QByteArray body = payload.mid(kTag.size());
    const std::optional<Activation> activation = takeActivation(body);
    if (!activation)
        return std::nullopt;
    Received received {{}, *activation};
    // Splitting an empty body would give one empty path, which the loop refuses.
    if (body.isEmpty())
        return received;
    if (!body.endsWith('\0'))
        return std::nullopt;
    // With the last NUL cut, "/a\0/b\0" splits into /a and /b, with no empty piece at the end.
    const QList<QByteArray> paths = body.left(body.size() - 1).split('\0');
    for (const QByteArray &bytes : paths) {
        const std::optional<QString> path = utf8Text(bytes);
        if (bytes.isEmpty() || !path || !QDir::isAbsolutePath(*path))
            return std::nullopt;
        received.files << *path;
    }
    return received;
}

QByteArray HandoffMessage::historyRequest(const Activation &activation)
{
    QByteArray payload = kHistoryTag;
    appendActivation(payload, activation);
    return lengthPrefixed(payload);
}

std::optional<HandoffMessage::Activation> HandoffMessage::decodeHistoryRequest(
    const QByteArray &payload)
{
    if (!payload.startsWith(kHistoryTag))
        return std::nullopt;
    QByteArray body = payload.mid(kHistoryTag.size());
    const std::optional<Activation> activation = takeActivation(body);
    // Bytes left after the two tokens make the request malformed.
    if (!activation || !body.isEmpty())
        return std::nullopt;
    return activation;
}
