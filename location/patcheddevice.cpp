#include "patcheddevice.h"

PatchedDevice::PatchedDevice(QIODevice &file, const QVector<BytePatch> &patches)
    : m_file(file), m_patches(patches)
{
    // Unbuffered: the walk seeks over payloads, and a buffer would read them.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PatchedDevice::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    if (!m_file.seek(at))
        return -1;
    const qint64 got = m_file.read(data, maxSize);
    if (got > 0)
        LocationScrubber::apply(m_patches, at, data, got);
    return got;
}
