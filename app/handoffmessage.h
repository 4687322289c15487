#ifndef HANDOFFMESSAGE_H
#define HANDOFFMESSAGE_H

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

// What a launch sends this user's window: a 4-byte big-endian length, then a payload of a tag,
// the launch's activation field and each absolute path in UTF-8 ending in NUL. No paths: only
// bring the window to the front. The history tag and an activation field alone ask for the
// history window.
namespace HandoffMessage {

// A whole message, length included, is never larger.
constexpr int kMaxBytes = 1024 * 1024;
constexpr int kLengthBytes = 4;
// The window's one-byte answer once it has taken a message.
constexpr char kAccepted = 'K';
// Longer tokens, or ones with control characters, come from no launcher we know of.
constexpr int kMaxTokenBytes = 1024;

// What the launcher gave the launch so that its window may take the focus: a Wayland
// activation token and an X11 startup notification ID, either of them empty.
struct Activation
{
    QByteArray xdgToken;
    QByteArray startupId;

    bool isEmpty() const { return xdgToken.isEmpty() && startupId.isEmpty(); }
};

struct Message
{
    QByteArray bytes; // length and payload
    int files = 0;
};

struct Received
{
    QStringList files;
    Activation activation;
};

// As few messages within the bound as `files` need, in order, each carrying `activation`; no
// files make one message. Tokens are sent as the launcher gave them: the window judges them.
QList<Message> encode(const QStringList &files, const Activation &activation = {});

// The payload length a message's first kLengthBytes declare.
quint32 declaredLength(const QByteArray &message);

// The paths and activation of a payload; nothing when it is not one a launch sends (another
// tag, a path or token not ended, a path empty, relative or not UTF-8, a token too long, not
// UTF-8 or with a control character).
std::optional<Received> decode(const QByteArray &payload);

// The activation field, for any message that carries one: appended, or taken from the front of
// `body` (nothing when it is malformed).
void appendActivation(QByteArray &body, const Activation &activation);
// Whether the window would take both tokens from a message.
bool isWellFormed(const Activation &activation);
std::optional<Activation> takeActivation(QByteArray &body);

// The whole message that asks for the history window, and the activation of a payload that is
// that request (nothing when it is not, or is malformed).
QByteArray historyRequest(const Activation &activation = {});
std::optional<Activation> decodeHistoryRequest(const QByteArray &payload);

} // namespace HandoffMessage

#endif // HANDOFFMESSAGE_H
