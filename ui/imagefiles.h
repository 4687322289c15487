#ifndef IMAGEFILES_H
#define IMAGEFILES_H

#include <QStringList>

// Which files the window takes as images: the fifteen patterns of the "添加图片" dialog.
namespace ImageFiles {

QStringList patterns();

// Whether a file name matches one of the patterns, case-insensitively, as the dialog does.
bool matches(const QString &fileName);

} // namespace ImageFiles

#endif // IMAGEFILES_H
