#ifndef REPLIES_H
#define REPLIES_H

#include <QJsonObject>
#include <QString>

#include <string>

namespace httplib {
struct Response;
}

// Every answer of the relay is a JSON object; these put one into a response.
namespace Replies {

extern const char kJsonType[];

std::string jsonText(const QJsonObject &object);
const char *statusText(int status);
void setJson(httplib::Response &res, int status, const QJsonObject &reply);
// {"code": status, "msg": message or the status's text}
void setRefusal(httplib::Response &res, int status, const QString &message = QString());
QJsonObject refusal(int status, const QString &message = QString());

} // namespace Replies

#endif // REPLIES_H
