#include "boundedreader.h"

#include <QIODevice>

BoundedReader::BoundedReader(QIODevice &device, qint64 budget)
    : m_device(device), m_size(qMax<qint64>(0, device.size())), m_left(budget)
{ }

std::optional<QByteArray> BoundedReader::read(qint64 offset, qint64 length)
{
    if (!contains(offset, length))
        return std::nullopt;
    const auto fromBlock
        = [&] { return QByteArray(m_block.data() + (offset - m_blockAt), int(length)); };
    if (offset >= m_blockAt && offset + length <= m_blockAt + m_blockBytes)
        return fromBlock();
    if (length >= kBlockBytes)
        return readDevice(offset, length);
    // A whole block, ending at the end of the file near it, so the many small reads of a walk
    // cost one read each block.
    const qint64 blockAt = qMax<qint64>(0, qMin(offset, m_size - kBlockBytes));
    const qint64 blockBytes = qMin(kBlockBytes, m_size - blockAt);
    if (!charge(blockBytes) || !readInto(m_block.data(), blockAt, blockBytes)) {
        m_blockBytes = 0;
        return std::nullopt;
    }
    m_blockAt = blockAt;
    m_blockBytes = blockBytes;
    return fromBlock();
}

bool BoundedReader::charge(qint64 length)
{
    if (length > m_left) {
        m_exhausted = true;
        return false;
    }
    m_left -= length;
    return true;
}

bool BoundedReader::readInto(char *data, qint64 offset, qint64 length)
{
    return length == 0 || (m_device.seek(offset) && m_device.read(data, length) == length);
}

std::optional<QByteArray> BoundedReader::readDevice(qint64 offset, qint64 length)
{
    if (!charge(length))
        return std::nullopt;
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (!readInto(bytes.data(), offset, length))
        return std::nullopt;
    return bytes;
}
