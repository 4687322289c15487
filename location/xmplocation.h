#ifndef XMPLOCATION_H
#define XMPLOCATION_H

#include <QByteArray>
#include <QVector>

// The location properties of an XMP packet, found by a small tokenizer that resolves names by
// namespace URI, whatever the prefix: the packet may be cut or hostile, so there is no full
// XML parse.
namespace XmpLocation {

struct Range
{
    int start = 0;
    int length = 0;
};

struct Ranges
{
    QVector<Range> ranges; // in order and apart
    bool uncertain = false; // the markup could not be followed where a location may be
};

// The ranges of `text` that hold a location property (an element or an attribute, whole). A
// property cut off by the end of the text runs to its end. Blanking them with spaces leaves
// well-formed XML.
Ranges locationRanges(const QByteArray &text);

// Whether a property of this local name in the namespace `uri` says where a photo was taken:
// coordinates, altitude and direction (GPS*, *Latitude*, *Longitude*) in any namespace, and
// the place names of Photoshop's and IPTC's schemas.
bool isLocationProperty(const QByteArray &uri, const QByteArray &local);

// The same for a name written with one of XMP's usual prefixes (exif:GPSLatitude,
// photoshop:City), as ImageMagick names its PNG text chunk per tag.
bool isLocationTag(const QByteArray &qname);

} // namespace XmpLocation

#endif // XMPLOCATION_H
