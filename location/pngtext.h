#ifndef PNGTEXT_H
#define PNGTEXT_H

#include <QByteArray>

struct LocationFindings;

// PNG's text chunks (tEXt, zTXt, iTXt) that carry a location: XMP under its keyword, the hex
// "Raw profile type exif/APP1/xmp/iptc/8bim" text that ImageMagick and exiv2 write, and
// ImageMagick's chunk per EXIF tag (exif:GPSLatitude, ...).
namespace PngText {

bool isText(const QByteArray &type);
// The chunk's CRC over its type and `data`, big-endian.
QByteArray crc(const QByteArray &type, const QByteArray &data);
// 6 when the EXIF block starts with the "Exif\0\0" that some writers put in eXIf too.
int exifHeaderBytes(const QByteArray &data);
// Blanks the location in the text chunk of `type` at `chunkAt` whose data is `data`. Text
// stored as it is gets patched in place (its CRC is the caller's); a compressed one with a
// location is replaced whole by a chunk that carries nothing, and then true is returned.
bool scan(
    LocationFindings &findings, const QByteArray &type, const QByteArray &data, qint64 chunkAt);

} // namespace PngText

#endif // PNGTEXT_H
