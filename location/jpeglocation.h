#ifndef JPEGLOCATION_H
#define JPEGLOCATION_H

#include <QtGlobal>

struct LocationFindings;

// The locations of a JPEG image: every segment up to the scan (each Exif APP1, XMP and
// extended XMP, MPF, Photoshop's APP13), then each further MPF image at its offset.
namespace JpegLocation {

// Walks the JPEG that fills [start, start + length) of the file; `depth` counts the
// containers around it (a thumbnail is inside an EXIF block).
void scan(LocationFindings &findings, qint64 start, qint64 length, int depth);

} // namespace JpegLocation

#endif // JPEGLOCATION_H
