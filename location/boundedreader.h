#ifndef BOUNDEDREADER_H
#define BOUNDEDREADER_H

#include "locationscrubber.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

class QIODevice;

// Reads ranges of a file for a metadata walk: never past its end, never more metadata bytes in
// total than the budget and never more structure headers than their bound, however the file's
// offsets and counts lead the walk.
class BoundedReader
{
public:
    static constexpr int kHeaderBytes = 16;
    // The headers one walk read: a walk over the patched file reads the same ones, and takes
    // them from here, patched, instead of from the file again.
    struct Header
    {
        qint64 offset = 0;
        int length = 0;
        std::array<char, kHeaderBytes> bytes;
    };
    using HeaderLog = std::vector<Header>;

    BoundedReader(QIODevice &device, qint64 budget, qint64 headers);

    void recordHeaders(HeaderLog *log) { m_record = log; }
    void replayHeaders(const HeaderLog *log, const QVector<BytePatch> *patches)
    {
        m_replay = log;
        m_patches = patches;
    }

    qint64 size() const { return m_size; }
    // Whether a read was refused because a bound was spent, or the device failed: either way
    // the walk has not seen everything.
    bool exhausted() const { return m_exhausted; }

    // The `length` bytes at `offset`, or nothing when they are not all in the file or the
    // budget would not cover them.
    std::optional<QByteArray> read(qint64 offset, qint64 length);
    // A structure header (a chunk's length and type, a segment's marker): counted against the
    // header bound, not the byte budget, and read on its own when it lies far from the last, so
    // that a walk seeks over the payloads between headers instead of reading them.
    std::optional<QByteArray> header(qint64 offset, qint64 length);
    // Whether [offset, offset + length) lies in the file.
    bool contains(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }

private:
    // Small reads are served from one block this large; it lives in the reader, not the heap,
    // so a walk leaves the heap as it found it for the upload that follows.
    static constexpr qint64 kBlockBytes = 16 * 1024;
    // Headers closer than this to the last one come from a block: a run of small structures
    // (GIF sub-blocks) costs one read a block, not one a header.
    static constexpr qint64 kNearBytes = 2 * 1024;
    bool charge(qint64 length);
    bool replayed(qint64 offset, qint64 length, QByteArray *bytes);
    bool fillBlock(qint64 offset);
    bool readInto(char *data, qint64 offset, qint64 length);
    bool inBlock(qint64 offset, qint64 length) const
    {
        return offset >= m_blockAt && offset + length <= m_blockAt + m_blockBytes;
    }
    QByteArray fromBlock(qint64 offset, qint64 length) const
    {
        return QByteArray(m_block.data() + (offset - m_blockAt), int(length));
    }

    QIODevice &m_device;
    std::array<char, kBlockBytes> m_block;
    qint64 m_blockAt = 0; // the file's bytes from here on are in m_block
    qint64 m_blockBytes = 0;
    qint64 m_size = 0;
    qint64 m_left = 0;
    qint64 m_headersLeft = 0;
    qint64 m_lastHeader = -1;
    HeaderLog *m_record = nullptr;
    const HeaderLog *m_replay = nullptr;
    const QVector<BytePatch> *m_patches = nullptr;
    std::size_t m_replayAt = 0;
    bool m_exhausted = false;
};

#endif // BOUNDEDREADER_H
