#ifndef UPLOADREPLY_H
#define UPLOADREPLY_H

#include "uploadresult.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace UploadReply {

// A longer "link" is no link: a real one is well under a hundred bytes.
constexpr int kMaxLinkBytes = 8 * 1024;

// The body's JSON object as a map (objects as maps, arrays as lists); empty when it is none.
QVariantMap parse(const QByteArray &body);
// The same, but nothing when the body is not a JSON object (an empty object is one).
std::optional<QVariantMap> parseObject(const QByteArray &body);

// The reading rule for a reply to an upload to host `code`: the result with `reply` and `code`
// in it, its trimmed link, or Refused (with the relay's `msg` when it is a text), NoLink or
// BadLink. A "success" without a usable link under that code is a refusal too: the user would
// get no link.
UploadResult read(const QVariantMap &reply, const QString &code);

// The link of read(), or nothing for a refusal.
std::optional<QString> linkFor(const QVariantMap &reply, const QString &code);

// Whether `text` (already trimmed) is an absolute http or https URL with a host, short enough.
bool isUsableLink(const QString &text);

} // namespace UploadReply

#endif // UPLOADREPLY_H
