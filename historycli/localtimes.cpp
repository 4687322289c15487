/*
 * Writes a UTC time in milliseconds as a local date and time. The offset of a UTC day is asked of
 * Qt and kept, and the date is then worked out in plain integers. Days whose offset changes and
 * years that do not fit four digits go through QDateTime instead.
 */
#include "localtimes.h"

#include <QDateTime>

namespace {

constexpr qint64 kDayMs = 86400000;

int offsetAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
}

// Division in C++ rounds toward zero, which would put times before 1970 a step too late: -1 / 1000
// is 0, while this gives -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The civil date of a day since 1970-01-01 (proleptic Gregorian).
void civil(qint64 days, int *year, int *month, int *day)
{
    // Counting from 1 March of year 0 puts the leap day at the end of a year; 146097 days make 400
    // years.
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Day 0 gives yoe 369, doy 306 and mp 10: day 1, month 1, and January adds one to the year,
    // making 1970.
    const qint64 mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (*month <= 2));
}

} // namespace

QString LocalTimes::format(qint64 ms)
{
    const qint64 day = floorDiv(ms, kDayMs);
    // m_day starts at -1, which is also a real day (1969-12-31), so m_cached has to tell whether
    // the cache was filled.
    if (!m_cached || day != m_day) {
        m_day = day;
        m_cached = true;
        m_offset = offsetAt(day * kDayMs);
        m_changes = offsetAt(day * kDayMs + kDayMs - 1) != m_offset;
    }
    if (m_changes) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // The offset can change the date: 23:30 UTC with an offset of 3600 is 00:30 on the next local
    // day.
    const qint64 local = floorDiv(ms, 1000) + m_offset;
    const qint64 localDay = floorDiv(local, 86400);
    const qint64 second = local - localDay * 86400;
    int year = 0, month = 0, date = 0;
    civil(localDay, &year, &month, &date);
    if (year < 0 || year > 9999)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Written digit by digit: printf's parsing costs more than the rest of a listed line.
    QChar text[19];
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = QLatin1Char(char('0' + value % 10));
    };
    put(0, year, 4);
    text[4] = text[7] = QLatin1Char('-');
    put(5, month, 2);
    put(8, date, 2);
    text[10] = QLatin1Char(' ');
    put(11, int(second / 3600), 2);
    text[13] = text[16] = QLatin1Char(':');
    put(14, int(second / 60 % 60), 2);
    put(17, int(second % 60), 2);
    return QString(text, 19);
}
