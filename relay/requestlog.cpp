#include "requestlog.h"

#include <QJsonDocument>

namespace {

QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace

bool RequestLog::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    return true;
}

void RequestLog::append(const QJsonObject &record)
{
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.isOpen())
        return;
    file_.write(line);
    file_.flush();
}

QJsonObject RequestLog::makeRecord(
    const RequestInfo &request, const QJsonArray &parts, int status, const QJsonValue &reply)
{
    QJsonArray headers;
    for (const auto &header : request.headers)
        headers.append(QJsonArray {utf8(header.first), utf8(header.second)});
    QJsonObject o;
    o.insert(QStringLiteral("method"), utf8(request.method));
    o.insert(QStringLiteral("path"), utf8(request.path));
    o.insert(QStringLiteral("version"), utf8(request.version));
    o.insert(QStringLiteral("headers"), headers);
    o.insert(QStringLiteral("parts"), parts);
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("reply"), reply);
    return o;
}
