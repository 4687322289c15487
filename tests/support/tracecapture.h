#ifndef TRACECAPTURE_H
#define TRACECAPTURE_H

#include <QStringList>
#include <QTemporaryFile>

// Sends standard output to a file while it lives, so a test can read the trace lines.
class TraceCapture
{
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Every line written since the capture began.
    QStringList lines() const;

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};

#endif // TRACECAPTURE_H
