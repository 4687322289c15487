// Platform file: Windows file identity.
#include "samefile.h"

#include <QFile>

#include <io.h>
#include <windows.h>

namespace {

// Turns the C runtime descriptor into the HANDLE the Windows call needs; info counts only when
// this returns true.
bool identify(const QFile &file, BY_HANDLE_FILE_INFORMATION *info)
{
    if (file.handle() < 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info);
}

} // namespace

bool isSameFile(const QFile &a, const QFile &b)
{
    BY_HANDLE_FILE_INFORMATION x {};
    BY_HANDLE_FILE_INFORMATION y {};
    // The file index comes in two halves and identifies a file only within its volume, so all
    // three must match.
    return identify(a, &x) && identify(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber
        && x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
