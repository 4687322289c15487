#ifndef IMAGEFILES_H
#define IMAGEFILES_H

#include <QStringList>

class QUrl;

// Which files the window takes as images: the fifteen patterns of the "添加图片" dialog.
namespace ImageFiles {

QStringList patterns();

// Whether a file name matches one of the patterns, case-insensitively, as the dialog does.
bool matches(const QString &fileName);

// The path a file URI names on this machine: its host empty or "localhost". Empty for any
// other URI, "file://tmp/x.png" included, which names the host "tmp".
QString localPath(const QUrl &url);

} // namespace ImageFiles

#endif // IMAGEFILES_H
