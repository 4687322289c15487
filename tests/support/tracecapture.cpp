/*
 * Swaps the descriptor under stdout for a temporary file's and puts the saved one back on
 * destruction.
 */
#include "tracecapture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

TraceCapture::TraceCapture()
{
    m_file.open();
    // Text buffered earlier must still go to the old output.
    std::fflush(stdout);
    m_savedStdout = dup(fileno(stdout));
    dup2(m_file.handle(), fileno(stdout));
}

TraceCapture::~TraceCapture()
{
    std::fflush(stdout);
    dup2(m_savedStdout, fileno(stdout));
    close(m_savedStdout);
}

QStringList TraceCapture::lines() const
{
    std::fflush(stdout);
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return {};
    // Otherwise the final line end would add an empty last line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}
