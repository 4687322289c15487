#ifndef POSITIONEDREAD_H
#define POSITIONEDREAD_H

#include <QtGlobal>

class QIODevice;

// Reads `length` bytes at `offset` of `device`: for a file, one call to the system that leaves
// the handle where it was; for any other device, a seek and a read. False unless all of them
// were read.
bool positionedRead(QIODevice &device, char *data, qint64 offset, qint64 length);

#endif // POSITIONEDREAD_H
