#ifndef IPTCLOCATION_H
#define IPTCLOCATION_H

#include <QtGlobal>

struct LocationFindings;

// IPTC's place names (IIM datasets 2:90 City, 2:92 Sub-location, 2:95 Province-State, 2:100
// Country code, 2:101 Country), and Photoshop's image resources that carry IPTC, EXIF or XMP.
namespace IptcLocation {

// Blanks the place names among the IIM datasets in [start, start + length) of the file.
void scanDatasets(LocationFindings &findings, qint64 start, qint64 length);
// Walks the Photoshop image resources ("8BIM" blocks) in [start, start + length).
void scanResources(LocationFindings &findings, qint64 start, qint64 length, int depth);

} // namespace IptcLocation

#endif // IPTCLOCATION_H
