/*
 * Reads a relay's reply in two steps: the bytes become a map, then the map and a host code become
 * a result. A link counts only when `msg` is "success" and `data.url` holds a usable text under
 * that code. The first check that fails decides the failure.
 */
#include "uploadreply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

namespace UploadReply {

std::optional<QVariantMap> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

QVariantMap parse(const QByteArray &body)
{
    // "{}" and a body that is not JSON both end as an empty map here; parseObject() tells them
    // apart.
    return parseObject(body).value_or(QVariantMap());
}

bool isUsableLink(const QString &text)
{
    // Measured before parsing, so a huge "link" costs nothing.
    if (text.isEmpty() || text.size() > kMaxLinkBytes || text.toUtf8().size() > kMaxLinkBytes)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

UploadResult read(const QVariantMap &reply, const QString &code)
{
    UploadResult result;
    result.host = code;
    result.reply = reply;
    const QVariant msg = reply.value(QStringLiteral("msg"));
    // The type is checked first because toString() would also convert a number; a missing `msg` is
    // refused as well.
    if (msg.userType() != QMetaType::QString || msg.toString() != QLatin1String("success")) {
        result.failure = UploadFailure::Refused;
        if (msg.userType() == QMetaType::QString)
            result.relayMessage = msg.toString();
        return result;
    }

    // Set ahead, so each early return below reports NoLink.
    result.failure = UploadFailure::NoLink;
    const QVariant data = reply.value(QStringLiteral("data"));
    if (data.userType() != QMetaType::QVariantMap)
        return result;
    const QVariant url = data.toMap().value(QStringLiteral("url"));
    if (url.userType() != QMetaType::QVariantMap || url.toMap().isEmpty())
        return result;
    const QVariant link = url.toMap().value(code);
    if (link.userType() != QMetaType::QString)
        return result;

    const QString raw = link.toString();
    // trimmed() of a huge text would copy it first; the bound is checked on the raw text too.
    if (raw.size() > 2 * kMaxLinkBytes) {
        // Over 16384 characters; a link padded with blanks to less than that is still trimmed and
        // judged.
        result.failure = UploadFailure::BadLink;
        return result;
    }
    const QString trimmed = raw.trimmed();
    if (!isUsableLink(trimmed)) {
        // Text that is only blanks trims to nothing and lands here, not under NoLink.
        result.failure = UploadFailure::BadLink;
        return result;
    }
    result.failure = UploadFailure::None;
    result.link = trimmed;
    return result;
}

std::optional<QString> linkFor(const QVariantMap &reply, const QString &code)
{
    return read(reply, code).link;
}

} // namespace UploadReply
