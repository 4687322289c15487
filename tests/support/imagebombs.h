#ifndef IMAGEBOMBS_H
#define IMAGEBOMBS_H

#include <QSize>
#include <QString>

// Small files that claim large pictures: what a hostile image hands a decoder. Each is written
// without ever holding the picture in memory.
namespace ImageBombs {

enum class PngPixels { OneBitGrey, Rgb };

// A PNG of `size`, every pixel black; a 1-bit one of 30000x30000 is about 110 KB.
bool writePng(const QString &path, const QSize &size, PngPixels pixels = PngPixels::OneBitGrey);
// A GIF whose logical screen is `size`, holding a single frame of one pixel.
bool writeGif(const QString &path, const QSize &size);
// A progressive grey JPEG of `size` whose scan data ends at once; a decoder fills in the rest.
bool writeJpeg(const QString &path, const QSize &size);

} // namespace ImageBombs

#endif // IMAGEBOMBS_H
