#ifndef LOCALTIMES_H
#define LOCALTIMES_H

#include <QString>

// Times as "yyyy-MM-dd HH:mm:ss" in local time, as QDateTime gives them, but fast for a long
// listing: the offset from UTC is asked of Qt once a day, and each time of a day whose offset
// changes (daylight saving) on its own.
class LocalTimes
{
public:
    QString format(qint64 msSinceEpochUtc);

private:
    qint64 m_day = -1; // UTC day of the cached offsets, in days since the epoch
    bool m_cached = false;
    int m_offset = 0; // seconds east of UTC for the whole day
    bool m_changes = false; // the offset at the day's end is another
};

#endif // LOCALTIMES_H
