// Platform file: POSIX file identity.
#include "samefile.h"

#include <QFile>

#include <sys/stat.h>

bool isSameFile(const QFile &a, const QFile &b)
{
    struct stat x
    {
    };
    struct stat y
    {
    };
    // Inode numbers are unique only within one device, so st_dev must match too; a failed fstat
    // gives false.
    return a.handle() >= 0 && b.handle() >= 0 && fstat(a.handle(), &x) == 0
        && fstat(b.handle(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
