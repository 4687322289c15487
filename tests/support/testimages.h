#ifndef TESTIMAGES_H
#define TESTIMAGES_H

#include <QByteArray>

// The relay takes a file as an image by its content; these eight bytes make it a PNG.
inline QByteArray pngSignature()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

#endif // TESTIMAGES_H
