#ifndef REQUESTLOG_H
#define REQUESTLOG_H

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A request as the recorder sees it: no socket, so a fuzzer can build one.
struct RequestInfo
{
    std::string method;
    std::string path;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // as received, duplicates kept
};

// Appends one JSON object a line to a file (DATA_DIR/requests.jsonl), each line written whole
// under a mutex and flushed, so a test reading the file sees only complete lines.
class RequestLog
{
public:
    RequestLog() = default;
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;

    bool open(const QString &path, QString *error);
    void append(const QJsonObject &record);

    // {"method","path","version","headers":[[name,value],...],"parts":[...],"status","reply"}
    static QJsonObject makeRecord(
        const RequestInfo &request, const QJsonArray &parts, int status, const QJsonValue &reply);

private:
    std::mutex mutex_;
    QFile file_;
};

#endif // REQUESTLOG_H
