// Platform file: POSIX reads at an offset.
#include "positionedread.h"

#include <QFileDevice>

#include <cerrno>

#include <unistd.h>

bool positionedRead(QIODevice &device, char *data, qint64 offset, qint64 length)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    // Devices without a system handle, such as a QBuffer or PatchedDevice, are read through their
    // own seek and read.
    if (!file || file->handle() < 0)
        return device.seek(offset) && device.read(data, length) == length;
    qint64 got = 0;
    // pread may deliver less than asked, so the rest is requested again; an interrupted call is
    // repeated, and 0 means the file ended too early.
    while (got < length) {
        const ssize_t n
            = ::pread(file->handle(), data + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}
