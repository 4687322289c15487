/*
 * Reads pieces of a device under two limits: a budget of bytes for read() and a number of calls
 * for header(). Both look first in one buffered block, and header() can also take bytes from an
 * earlier recorded walk. A failure gives nothing, and m_exhausted is set when a limit or the
 * device was the cause, not the range asked for.
 */
#include "boundedreader.h"

#include "positionedread.h"

#include <QIODevice>

#include <algorithm>

BoundedReader::BoundedReader(QIODevice &device, qint64 budget, qint64 headers)
    : m_device(device)
    , m_size(qMax<qint64>(0, device.size()))
    , m_left(budget)
    , m_headersLeft(headers)
{ }

std::optional<QByteArray> BoundedReader::read(qint64 offset, qint64 length)
{
    if (!contains(offset, length))
        return std::nullopt;
    if (inBlock(offset, length))
        return fromBlock(offset, length);
    // A piece as large as the block goes straight to the caller and leaves the block as it was.
    if (length >= kBlockBytes) {
        if (!charge(length))
            return std::nullopt;
        QByteArray bytes(int(length), Qt::Uninitialized);
        if (!readInto(bytes.data(), offset, length))
            return std::nullopt;
        return bytes;
    }
    // The whole block is charged, not just the bytes asked for; later reads inside it cost
    // nothing.
    if (!charge(qMin(kBlockBytes, m_size)) || !fillBlock(offset))
        return std::nullopt;
    return fromBlock(offset, length);
}

std::optional<QByteArray> BoundedReader::header(qint64 offset, qint64 length)
{
    if (!contains(offset, length) || length > kHeaderBytes)
        return std::nullopt;
    if (m_headersLeft <= 0) {
        m_exhausted = true;
        return std::nullopt;
    }
    // Counted even when the bytes come from the block or the recording.
    --m_headersLeft;
    // Headers that follow closely are worth loading a block; a distant one reads only its own
    // bytes.
    const bool near
        = m_lastHeader >= 0 && offset >= m_lastHeader && offset - m_lastHeader < kNearBytes;
    m_lastHeader = offset;
    QByteArray bytes;
    if (inBlock(offset, length)) {
        bytes = fromBlock(offset, length);
    } else if (replayed(offset, length, &bytes)) {
    } else if (near) {
        if (!fillBlock(offset))
            return std::nullopt;
        bytes = fromBlock(offset, length);
    } else {
        bytes.resize(int(length));
        if (!readInto(bytes.data(), offset, length))
            return std::nullopt;
    }
    if (m_record) {
        Header h {offset, int(length), {}};
        std::copy_n(bytes.constData(), length, h.bytes.data());
        m_record->push_back(h);
    }
    return bytes;
}

// The header at `offset` as the recorded walk read it, with the patches in place; a walk
// that goes elsewhere (where patches changed the structure) reads the file.
bool BoundedReader::replayed(qint64 offset, qint64 length, QByteArray *bytes)
{
    if (!m_replay)
        return false;
    // At most four recorded headers are tried: from 10 it looks at 10 to 13, and a match at 12
    // moves m_replayAt to 13.
    for (std::size_t i = m_replayAt; i < m_replay->size() && i < m_replayAt + 4; ++i) {
        const Header &h = (*m_replay)[i];
        if (h.offset == offset && h.length == length) {
            *bytes = QByteArray(h.bytes.data(), h.length);
            LocationScrubber::apply(*m_patches, offset, bytes->data(), length);
            m_replayAt = i + 1;
            return true;
        }
    }
    return false;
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

// A whole block from `offset` on, ending at the end of the file near it.
bool BoundedReader::fillBlock(qint64 offset)
{
    // Near the end of the file the block starts before `offset` to stay full; a file smaller than
    // a block is held whole.
    const qint64 blockAt = qMax<qint64>(0, qMin(offset, m_size - kBlockBytes));
    const qint64 blockBytes = qMin(kBlockBytes, m_size - blockAt);
    if (!readInto(m_block.data(), blockAt, blockBytes)) {
        // The failed read may have overwritten part of m_block, so the old block is given up.
        m_blockBytes = 0;
        return false;
    }
    m_blockAt = blockAt;
    m_blockBytes = blockBytes;
    return true;
}

bool BoundedReader::readInto(char *data, qint64 offset, qint64 length)
{
    if (length == 0 || positionedRead(m_device, data, offset, length))
        return true;
    m_exhausted = true; // a file that fails or shrinks under the walk was not read whole
    return false;
}
