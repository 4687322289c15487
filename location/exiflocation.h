#ifndef EXIFLOCATION_H
#define EXIFLOCATION_H

#include <QVector>
#include <QtGlobal>

struct LocationFindings;

// The locations of a TIFF structure (a TIFF file, or the EXIF block of a JPEG, PNG or WebP).
namespace ExifLocation {

// Walks the TIFF structure that fills [base, base + length) of the file: every IFD of the
// chain, their Exif and SubIFDs, and blanks each GPS IFD they point to (entry count 0, its
// entries and their out-of-line values zeroed); the XMP, IPTC and Photoshop blocks and the
// thumbnail JPEG they hold are walked as well. `depth` counts the containers around it.
void scan(LocationFindings &findings, qint64 base, qint64 length, int depth);

// The further images (offset from `base`, size) that the MP Entry of the MPF block in
// [base, base + length) names; the first, the image that holds the block, is not among them.
struct Image
{
    qint64 offset = 0;
    qint64 size = 0;
};
QVector<Image> mpfImages(LocationFindings &findings, qint64 base, qint64 length);

} // namespace ExifLocation

#endif // EXIFLOCATION_H
