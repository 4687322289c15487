#ifndef TRACE_H
#define TRACE_H

class QString;

// Writes one diagnostic line to standard output, UTF-8; safe from any thread.
void traceLine(const QString &line);

#endif // TRACE_H
