#ifndef GET_SIZE_H
#define GET_SIZE_H

#include <QString>
#include <QtGlobal>

struct FileSize
{
    QString fileId; // size in bytes, "_", base name
    QString baseName; // after the last separator: "/", and on Windows "\\" too
    qint64 size = -1; // -1 when the file system gives no size
};

// Reads the file's size now; writes the file-id and the base name as trace lines.
FileSize get_size(const QString &path);

// The part of `path` after its last separator: "/", and on Windows "\\" too.
QString baseNameOf(const QString &path);

#endif // GET_SIZE_H
