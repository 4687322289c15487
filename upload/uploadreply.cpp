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

Reading read(const QVariantMap &reply, const QString &code)
{
    Reading reading;
    const QVariant msg = reply.value(QStringLiteral("msg"));
    if (msg.userType() != QMetaType::QString || msg.toString() != QLatin1String("success")) {
        reading.refusal = UploadFailure::Refused;
        if (msg.userType() == QMetaType::QString)
            reading.relayMessage = msg.toString();
        return reading;
    }

    reading.refusal = UploadFailure::NoLink;
    const QVariant data = reply.value(QStringLiteral("data"));
    if (data.userType() != QMetaType::QVariantMap)
        return reading;
    const QVariant url = data.toMap().value(QStringLiteral("url"));
    if (url.userType() != QMetaType::QVariantMap || url.toMap().isEmpty())
        return reading;
    const QVariant link = url.toMap().value(code);
    if (link.userType() != QMetaType::QString)
        return reading;

    const QString raw = link.toString();
    // trimmed() of a huge text would copy it first; the bound is checked on the raw text too.
    if (raw.size() > 2 * kMaxLinkBytes) {
        reading.refusal = UploadFailure::BadLink;
        return reading;
    }
    const QString trimmed = raw.trimmed();
    if (!isUsableLink(trimmed)) {
        reading.refusal = UploadFailure::BadLink;
        return reading;
    }
    reading.refusal = UploadFailure::None;
    reading.link = trimmed;
    return reading;
}

std::optional<QString> linkFor(const QVariantMap &reply, const QString &code)
{
    return read(reply, code).link;
}

} // namespace UploadReply
