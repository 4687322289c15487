/*
 * Serves ranges of a device, each checked against the size taken at construction and then charged
 * to a budget that read() counts down.
 */
#include "boundedreader.h"

#include <QIODevice>

BoundedReader::BoundedReader(QIODevice &device, qint64 budget)
    : m_device(device), m_size(qMax<qint64>(0, device.size())), m_left(budget)
{ }

std::optional<QByteArray> BoundedReader::read(qint64 offset, qint64 length)
{
    if (!contains(offset, length))
        return std::nullopt;
    if (length > m_left) {
        m_exhausted = true;
        return std::nullopt;
    }
    // Charged before the device is touched, so a failed read uses up budget too.
    m_left -= length;
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (length > 0 && (!m_device.seek(offset) || m_device.read(bytes.data(), length) != length))
        return std::nullopt;
    return bytes;
}
