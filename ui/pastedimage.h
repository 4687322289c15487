#ifndef PASTEDIMAGE_H
#define PASTEDIMAGE_H

#include <QString>

#include <atomic>

class QByteArray;
class QImage;

// A pasted picture made a PNG file, on a writing thread. The clipboard's bytes are decoded
// only within the pixel bound and only when they hold every pixel their header claims: Qt's
// BMP reader leaves the rows it could not read as whatever memory held before, and says it
// succeeded.
namespace PastedImage {

// Writes `decoded`, or else `encoded` decoded, to `path` as PNG, every write checked and the
// file's size compared with the bytes encoded. Empty when the file is whole, else why not;
// on failure no file is left. Gives up soon after `stop` is set.
QString write(const QImage &decoded, const QByteArray &encoded, const QString &path,
    const std::atomic_bool &stop);

// Why the header of `encoded` claims more bytes than it holds; empty when it does not.
QString truncation(const QByteArray &encoded);

} // namespace PastedImage

#endif // PASTEDIMAGE_H
