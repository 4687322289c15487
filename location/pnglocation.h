#ifndef PNGLOCATION_H
#define PNGLOCATION_H

#include <QtGlobal>

struct LocationFindings;

// The locations of a PNG file: every chunk's header to IEND, seeking over the payloads;
// eXIf, and the text chunks that carry XMP, EXIF or IPTC (PngText).
namespace PngLocation {

void scan(LocationFindings &findings);

} // namespace PngLocation

#endif // PNGLOCATION_H
