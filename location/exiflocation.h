#ifndef EXIFLOCATION_H
#define EXIFLOCATION_H

#include <QtGlobal>

class BoundedReader;
struct LocationFindings;

// The GPS IFD of a TIFF structure (a TIFF file, or the EXIF block of a JPEG, PNG or WebP).
namespace ExifLocation {

// Walks the TIFF structure that fills [base, base + length) of the file and blanks each GPS
// IFD it points to: entry count 0, its entries and their out-of-line values zeroed. With
// `withXmp` (a TIFF file), the XMP packet of the first IFD gets its GPS properties blanked too.
void scan(BoundedReader &reader, qint64 base, qint64 length, LocationFindings &findings,
    bool withXmp = false);

} // namespace ExifLocation

#endif // EXIFLOCATION_H
