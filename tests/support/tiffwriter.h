#ifndef TIFFWRITER_H
#define TIFFWRITER_H

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QVector>

// A TIFF structure (the body of an EXIF block) for test files: the header, then each IFD in
// the order it was added, each followed by its values that do not fit in an entry. Where
// every entry and value lies is known, so a test can say which bytes a walk must blank.
class TiffWriter
{
public:
    struct Span
    {
        qint64 start = 0;
        qint64 end = 0; // one past
    };
    using Rational = QPair<quint32, quint32>;

    explicit TiffWriter(bool bigEndian = false) : big(bigEndian) { }

    int addIfd();
    void addAscii(int ifd, quint16 tag, const QByteArray &text); // the NUL is added
    void addShort(int ifd, quint16 tag, quint16 value);
    void addLong(int ifd, quint16 tag, quint32 value);
    void addByte(int ifd, quint16 tag, const QByteArray &values);
    void addUndefined(int ifd, quint16 tag, const QByteArray &bytes);
    void addRationals(int ifd, quint16 tag, const QVector<Rational> &values);
    // A LONG entry that holds the offset of IFD `target` (0x8769 Exif, 0x8825 GPS, ...).
    void addPointer(int ifd, quint16 tag, int target);
    // IFD `ifd` links to `next` (IFD1 after IFD0).
    void setNext(int ifd, int next) { ifds[ifd].next = next; }

    QByteArray bytes() const;
    // Where the IFD lies: its count, entries and next link.
    Span ifdSpan(int ifd) const;
    // Where the entry of `tag` lies, and its value when that does not fit in the entry.
    Span entrySpan(int ifd, quint16 tag) const;
    Span valueSpan(int ifd, quint16 tag) const;

    QByteArray u16(quint16 v) const;
    QByteArray u32(quint32 v) const;

private:
    struct Entry
    {
        quint16 tag = 0;
        quint16 type = 0;
        quint32 count = 0;
        QByteArray value; // already in the byte order
        int pointsTo = -1;
    };
    struct Ifd
    {
        QMap<quint16, Entry> entries; // TIFF wants them by tag
        int next = -1;
    };
    void add(int ifd, const Entry &entry) { ifds[ifd].entries.insert(entry.tag, entry); }
    // The offsets of every IFD and out-of-line value, in one pass over the layout.
    void layout(QVector<qint64> *ifdAt, QMap<QPair<int, quint16>, qint64> *valueAt) const;

    bool big;
    QVector<Ifd> ifds;
};

#endif // TIFFWRITER_H
