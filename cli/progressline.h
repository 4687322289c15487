#ifndef PROGRESSLINE_H
#define PROGRESSLINE_H

#include "upload/progressthrottle.h"

#include <QString>

#include <chrono>
#include <cstdio>

// One line on a terminal that shows the upload in flight and is rewritten in place: file i of
// N, its name (control characters shown escaped), percent, MB/s. Disabled, it writes nothing
// at all.
class ProgressLine
{
public:
    ProgressLine(bool enabled, int fileCount, int columns);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // The upload of file `index` (from 0) begins.
    void begin(int index, const QString &name);
    // From the client's progress handler; shows at most ten updates a second.
    void update(qint64 sent, qint64 total);
    // Takes the line off the terminal, so that a result or a message can be written.
    void clear();

private:
    void show(qint64 sent, qint64 total);

    const bool m_enabled;
    const int m_fileCount;
    const int m_columns;
    int m_index = 0;
    QString m_name;
    ProgressThrottle m_throttle;
    std::chrono::steady_clock::time_point m_started;
    int m_shownWidth = 0; // characters on the terminal now
};

#endif // PROGRESSLINE_H
