#ifndef UPLOADREPLY_H
#define UPLOADREPLY_H

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace UploadReply {

// The body's JSON object as a map (objects as maps, arrays as lists); empty when it is none.
QVariantMap parse(const QByteArray &body);

// The link a successful upload to host `code` got; nothing when the reply is a refusal.
// A "success" without a text link under that code is a refusal too: the user would get no link.
std::optional<QString> linkFor(const QVariantMap &reply, const QString &code);

} // namespace UploadReply

#endif // UPLOADREPLY_H
