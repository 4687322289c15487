#ifndef HANDOFFMESSAGE_H
#define HANDOFFMESSAGE_H

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// What a launch sends this user's window: a 4-byte big-endian length, then a payload of a tag
// and each absolute path in UTF-8 ending in NUL. No paths: only bring the window to the front.
namespace HandoffMessage {

// A whole message, length included, is never larger.
constexpr int kMaxBytes = 1024 * 1024;
constexpr int kLengthBytes = 4;
// The window's one-byte answer once it has taken a message.
constexpr char kAccepted = 'K';

struct Message
{
    QByteArray bytes; // length and payload
    int files = 0;
};

// As few messages within the bound as `files` need, in order; no files make one message.
QList<Message> encode(const QStringList &files);

// The payload length a message's first kLengthBytes declare.
quint32 declaredLength(const QByteArray &message);

// The paths of a payload; nothing when it is not one a launch sends (another tag, a path not
// ended, empty, relative or not UTF-8).
std::optional<QStringList> decode(const QByteArray &payload);

} // namespace HandoffMessage

#endif // HANDOFFMESSAGE_H
