#include "replies.h"

#include "uploadsession.h"

#include <httplib.h>

#include <QJsonDocument>

namespace Replies {

const char kJsonType[] = "application/json";

std::string jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

const char *statusText(int status)
{
    switch (status) {
    case 302:
    case 303:
    case 307:
        return "moved";
    case 400:
        return "bad request";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 414:
        return "request URI too long";
    case 415:
        return "unsupported media type";
    case 416:
        return "range not satisfiable";
    case 417:
        return "expectation failed";
    case 500:
        return "internal server error";
    case 503:
        return "service unavailable";
    default:
        return "error";
    }
}

void setJson(httplib::Response &res, int status, const QJsonObject &reply)
{
    res.status = status;
    res.set_content(jsonText(reply), kJsonType);
}

QJsonObject refusal(int status, const QString &message)
{
    return UploadSession::refusalReply(
        status, message.isEmpty() ? QString::fromLatin1(statusText(status)) : message);
}

void setRefusal(httplib::Response &res, int status, const QString &message)
{
    setJson(res, status, refusal(status, message));
}

} // namespace Replies
