// Platform file: Windows reads at an offset.
#include "positionedread.h"

#include <QFileDevice>

#include <io.h>
#include <windows.h>

bool positionedRead(QIODevice &device, char *data, qint64 offset, qint64 length)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file || file->handle() < 0)
        return device.seek(offset) && device.read(data, length) == length;
    const HANDLE handle = HANDLE(_get_osfhandle(file->handle()));
    qint64 got = 0;
    while (got < length) {
        OVERLAPPED at {};
        at.Offset = DWORD(quint64(offset + got) & 0xffffffffu);
        at.OffsetHigh = DWORD(quint64(offset + got) >> 32);
        DWORD n = 0;
        const DWORD want = DWORD(qMin<qint64>(length - got, 1 << 30));
        if (!ReadFile(handle, data + got, want, &n, &at) || n == 0)
            return false;
        got += n;
    }
    // The handle's own position moved; the walk seeks the device back to its start at the end.
    return true;
}
