#include "uploadreply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace UploadReply {

QVariantMap parse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QVariantMap();
    return document.object().toVariantMap();
}

std::optional<QString> linkFor(const QVariantMap &reply, const QString &code)
{
    const QVariant msg = reply.value(QStringLiteral("msg"));
    if (msg.userType() != QMetaType::QString || msg.toString() != QLatin1String("success"))
        return std::nullopt;

    const QVariant data = reply.value(QStringLiteral("data"));
    if (data.userType() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant url = data.toMap().value(QStringLiteral("url"));
    if (url.userType() != QMetaType::QVariantMap || url.toMap().isEmpty())
        return std::nullopt;

    const QVariant link = url.toMap().value(code);
    if (link.userType() != QMetaType::QString || link.toString().isEmpty())
        return std::nullopt;
    return link.toString();
}

} // namespace UploadReply
