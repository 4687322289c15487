#ifndef BOUNDEDREADER_H
#define BOUNDEDREADER_H

#include <QByteArray>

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
    QIODevice &m_device;
    qint64 m_size = 0;
    qint64 m_left = 0;
    bool m_exhausted = false;
};

#endif // BOUNDEDREADER_H
