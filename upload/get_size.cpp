/*
 * Splits a path into its base name and joins that to the size on disk to form an id.
 */
#include "get_size.h"

#include "trace.h"

#include <QFileInfo>

QString baseNameOf(const QString &path)
{
#ifdef Q_OS_WIN
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    // A backslash is an ordinary character of a file name here.
    const int cut = path.lastIndexOf(QLatin1Char('/'));
#endif
    // Without a separator `cut` is -1 and the whole path stays; "a/b.png" cuts at 1 and gives
    // "b.png".
    return path.mid(cut + 1);
}

FileSize get_size(const QString &path)
{
    FileSize result;
    result.baseName = baseNameOf(path);

    // A directory or missing path keeps size -1, so its id starts with "-1_".
    const QFileInfo info(path);
    if (info.isFile())
        result.size = info.size();
    result.fileId = QString::number(result.size) + QLatin1Char('_') + result.baseName;

    traceLine(result.fileId);
    traceLine(result.baseName);
    return result;
}
