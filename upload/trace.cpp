#include "trace.h"

#include "escapedtext.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdio>

namespace {
std::atomic_bool traceEnabled {true};
}

void setTraceEnabled(bool enabled)
{
    traceEnabled = enabled;
}

void traceLine(const QString &line)
{
    if (!traceEnabled)
        return;
    static QMutex mutex;
    // A line often carries a file name or the relay's words, and may reach a terminal.
    const QByteArray bytes = escapeControls(line).toUtf8() + '\n';
    // One write and flush per line, so lines from two threads never interleave.
    QMutexLocker locker(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
