#ifndef LOCATIONJUDGE_H
#define LOCATIONJUDGE_H

#include "locationphotos.h"

#include <QJsonObject>
#include <QStringList>

// Judges what arrived for a photo against the file it was sent from, as a reader nobody here
// wrote sees it (exiftool, embedded images included) and as the bytes are.
namespace LocationJudge {

// What is wrong with `arrived`, one line each; empty when it is the file at `path` with its
// location blanked and nothing else changed. `scratch` is a folder for the files it reads.
QStringList judge(const QString &path, const QByteArray &arrived,
    const LocationPhotos::Photo &photo, const QString &scratch);

// The coordinates and place names of the photos as they can stand in bytes: decimal,
// degrees and minutes, rational text, binary rationals in either byte order, and the hex text
// of raw profiles. Each one found, with its offset.
QStringList locationBytes(const QByteArray &bytes);
// The tags (from Exiftool::tags) that hold a location by name or by value.
QStringList locationTags(const QJsonObject &tags);

} // namespace LocationJudge

#endif // LOCATIONJUDGE_H
