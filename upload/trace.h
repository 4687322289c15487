#ifndef TRACE_H
#define TRACE_H

class QString;

// Writes one diagnostic line to standard output, UTF-8, its control characters escaped; safe
// from any thread.
void traceLine(const QString &line);

// Process-wide; on by default. The command line turns it off: its standard output holds results.
void setTraceEnabled(bool enabled);

#endif // TRACE_H
