#ifndef BOUNDEDREADER_H
#define BOUNDEDREADER_H

#include <QByteArray>

#include <array>
#include <optional>

class QIODevice;

// Reads ranges of a file for a metadata walk: never past its end, and never more in total
// than the budget, however the file's offsets and counts lead the walk.
class BoundedReader
{
public:
    BoundedReader(QIODevice &device, qint64 budget);

    qint64 size() const { return m_size; }
    // Whether a read was refused because the budget was spent.
    bool exhausted() const { return m_exhausted; }

    // The `length` bytes at `offset`, or nothing when they are not all in the file or the
    // budget would not cover them.
    std::optional<QByteArray> read(qint64 offset, qint64 length);
    // Whether [offset, offset + length) lies in the file.
    bool contains(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }

private:
    // Small reads are served from one block this large; it lives in the reader, not the heap,
    // so a walk leaves the heap as it found it for the upload that follows.
    static constexpr qint64 kBlockBytes = 16 * 1024;

    bool charge(qint64 length);
    bool readInto(char *data, qint64 offset, qint64 length);
    std::optional<QByteArray> readDevice(qint64 offset, qint64 length);

    QIODevice &m_device;
    std::array<char, kBlockBytes> m_block;
    qint64 m_blockAt = 0; // the file's bytes from here on are in m_block
    qint64 m_blockBytes = 0;
    qint64 m_size = 0;
    qint64 m_left = 0;
    bool m_exhausted = false;
};

#endif // BOUNDEDREADER_H
