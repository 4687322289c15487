/*
 * Adds JSON records to the end of a file whose earlier contents are kept; append() does nothing
 * while the file is not open.
 */
#include "requestlog.h"

#include <QJsonDocument>

bool RequestLog::open(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *error = file_.errorString();
    return false;
}

void RequestLog::append(const QJsonObject &record)
{
    // Built before locking, so the mutex covers only the file access.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.isOpen()) {
        file_.write(line);
        file_.flush();
    }
}
