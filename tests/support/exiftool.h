#ifndef EXIFTOOL_H
#define EXIFTOOL_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Debian's exiftool, a reader nobody here wrote, and ImageMagick's convert, run as processes
// (bounded) to make test photos and to read what arrived.
namespace Exiftool {

// Runs exiftool with `arguments`; its standard output, or a null array on failure.
QByteArray run(const QStringList &arguments);
// Every tag exiftool reads from the file (-a -u -G1 -n), keyed "Group:Tag", without those of the
// file system and of exiftool itself, which differ between two copies of the same bytes.
QJsonObject tags(const QString &path);
// The tags whose name speaks of a location.
QStringList locationTags(const QJsonObject &tags);
// The decoded pixels, 8-bit RGBA, as convert gives them.
QByteArray pixels(const QString &path);
// Draws a small picture of our own and writes it as `path` in the format its suffix names.
bool drawPhoto(const QString &path, const QStringList &convertOptions = QStringList());

} // namespace Exiftool

#endif // EXIFTOOL_H
