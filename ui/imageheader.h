#ifndef IMAGEHEADER_H
#define IMAGEHEADER_H

#include <QSize>

class QImageReader;

// What an image file's headers claim before anything is decoded.
namespace ImageHeader {

// The largest picture a decoder of the file would make: the size its reader reports, and
// where Qt's readers report less than their decoders allocate (a GIF's logical screen, the
// PNG inside an icon), that too. Invalid when the image reports no size or its device cannot
// be read ahead and put back.
QSize decodedSize(QImageReader &reader);

} // namespace ImageHeader

#endif // IMAGEHEADER_H
