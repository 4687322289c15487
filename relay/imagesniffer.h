#ifndef IMAGESNIFFER_H
#define IMAGESNIFFER_H

#include <cstddef>
#include <string>

// Judges uploaded bytes by their content (magic bytes), never by a file name. Covers the image
// types the client's file dialog offers. Pure functions: no I/O, safe to call from a fuzzer.
enum class ImageKind { None, Png, Jpeg, Gif, Bmp, Tiff, Webp, Ico, Svg, Svgz, Xbm };

// How many leading bytes sniffImage() looks at; callers streaming a file keep this many.
constexpr std::size_t kSniffBytes = 1024;

// The kind of image the first bytes of a file show, or ImageKind::None. Only the first
// kSniffBytes of data are read; an empty buffer is never an image.
ImageKind sniffImage(const char *data, std::size_t size);

// File name extension (lower case, no dot) a stored file of that kind gets; "" for None.
const char *imageExtension(ImageKind kind);

// Content-Type to serve a stored file of that kind with; "" for None.
const char *imageMimeType(ImageKind kind);

// Content-Type for a stored file's extension as made by imageExtension(); a generic
// binary type for anything else.
const char *mimeTypeForExtension(const std::string &extension);

#endif // IMAGESNIFFER_H
