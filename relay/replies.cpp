/*
 * Turns a status and an optional message into the relay's JSON answers. setRefusal() has refusal()
 * build the object, with statusText() filling in for a missing message, and setJson() writes it
 * into the response as compact text from jsonText().
 */
#include "replies.h"

#include "uploadsession.h"

#include <httplib.h>

#include <QJsonDocument>

#include <map>

namespace Replies {

const char kJsonType[] = "application/json";

std::string jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

const char *statusText(int status)
{
    static const std::map<int, const char *> texts {{302, "moved"}, {303, "moved"}, {307, "moved"},
        {400, "bad request"}, {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"},
        {413, "request body too large"}, {414, "request URI too long"},
        {415, "unsupported media type"}, {416, "range not satisfiable"},
        {417, "expectation failed"}, {500, "internal server error"}, {503, "service unavailable"}};
    const auto it = texts.find(status);
    return it != texts.end() ? it->second : "error";
}

void setJson(httplib::Response &res, int status, const QJsonObject &reply)
{
    res.status = status;
    res.set_content(jsonText(reply), kJsonType);
}

QJsonObject refusal(int status, const QString &message)
{
    // An empty message falls back to the table: 413 gives "request body too large", and a status
    // the table lacks, such as 418, gives "error".
    return UploadSession::refusalReply(
        status, message.isEmpty() ? QString::fromLatin1(statusText(status)) : message);
}

void setRefusal(httplib::Response &res, int status, const QString &message)
{
    setJson(res, status, refusal(status, message));
}

} // namespace Replies
