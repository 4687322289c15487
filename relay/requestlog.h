#ifndef REQUESTLOG_H
#define REQUESTLOG_H

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <mutex>

// DATA_DIR/requests.jsonl: one JSON object a line, each written whole under a mutex and
// flushed, so a test reading the file sees only complete lines.
class RequestLog
{
public:
    bool open(const QString &path, QString *error);
    void append(const QJsonObject &record);

private:
    std::mutex mutex_;
    QFile file_;
};

#endif // REQUESTLOG_H
