#include "trace.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <cstdio>

void traceLine(const QString &line)
{
    static QMutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    // One write and flush per line, so lines from two threads never interleave.
    QMutexLocker locker(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
