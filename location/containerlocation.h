#ifndef CONTAINERLOCATION_H
#define CONTAINERLOCATION_H

struct LocationFindings;

// The locations of the simpler containers: WebP's RIFF chunks (EXIF, "XMP " and ImageMagick's
// "XMP\0", frames included) and GIF's blocks (the XMP application extension).
namespace ContainerLocation {

void scanWebp(LocationFindings &findings);
void scanGif(LocationFindings &findings);

} // namespace ContainerLocation

#endif // CONTAINERLOCATION_H
