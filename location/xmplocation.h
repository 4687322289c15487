#ifndef XMPLOCATION_H
#define XMPLOCATION_H

#include <QByteArray>
#include <QVector>

// The GPS properties of an XMP packet (exif:GPS*, as attributes or as elements), found in its
// text without a full XML parse: the packet may be cut or hostile.
namespace XmpLocation {

struct Range
{
    int start = 0;
    int length = 0;
};

// The ranges of `text` that hold a GPS property, in order and apart. A property cut off by
// the end of the text runs to its end. Blanking them with spaces leaves well-formed XML.
QVector<Range> gpsRanges(const QByteArray &text);

} // namespace XmpLocation

#endif // XMPLOCATION_H
