#ifndef WATCHEDBUFFER_H
#define WATCHEDBUFFER_H

#include <QBuffer>
#include <QByteArray>

// A file in memory that remembers how far and how much it was read, for checks that a reader
// stays inside the file and within its budget.
class WatchedBuffer : public QBuffer
{
public:
    explicit WatchedBuffer(const QByteArray &bytes) : m_bytes(bytes)
    {
        setBuffer(&m_bytes);
        open(QIODevice::ReadOnly);
    }
    qint64 furthest = 0;
    qint64 total = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        furthest = qMax(furthest, pos() + maxSize);
        const qint64 got = QBuffer::readData(data, maxSize);
        total += qMax<qint64>(0, got);
        return got;
    }

private:
    QByteArray m_bytes;
};

#endif // WATCHEDBUFFER_H
