#ifndef READAHEAD_H
#define READAHEAD_H

#include "location/locationscrubber.h"

#include <QByteArray>
#include <QVector>

#include <memory>

class QFile;

// Reads the file being sent ahead of the sending thread, on a thread of its own: puts the
// location's blanks in and takes the SHA-256 of exactly the bytes sent, so the sending thread
// only copies and the hash costs the upload no time. One per client, reused upload after upload.
class ReadAhead
{
public:
    ReadAhead();
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Starts on `file`, open at offset 0, for `declared` bytes. The file and the patches are
    // read on the other thread until end().
    void begin(QFile *file, qint64 declared, const QVector<BytePatch> *patches);
    // As QIODevice::read: the bytes copied, 0 when the file ended before `declared`, -1 on a
    // read error.
    qint64 read(char *buffer, qint64 max);
    // Starts again from `offset` (curl rewinds to resend a body); false when the file cannot.
    bool seek(qint64 offset);
    // Stops. The SHA-256 of the bytes read() gave when they were the whole `declared` bytes
    // from the start; empty otherwise.
    QByteArray end();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // READAHEAD_H
