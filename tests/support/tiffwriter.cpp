/*
 * Builds a TIFF structure in memory from entries collected per IFD. The add functions store values
 * already encoded in the chosen byte order; offsets are not known then, so a pointer entry keeps
 * the index of its target. layout() works out the offsets, and bytes() and the span functions take
 * them from there, so a span matches the bytes written as long as nothing is added in between.
 */
#include "tiffwriter.h"

namespace {

constexpr qint64 kHeaderBytes = 8;
constexpr qint64 kEntryBytes = 12;

// A 2-byte entry count, the entries, and the 4-byte link to the next IFD: 3 entries take 2 + 36 +
// 4 = 42 bytes.
qint64 ifdBytes(int entries)
{
    return 2 + kEntryBytes * entries + 4;
}

} // namespace

// 0x0102 becomes 01 02 when big, 02 01 otherwise.
QByteArray TiffWriter::u16(quint16 v) const
{
    QByteArray b(2, '\0');
    b[big ? 0 : 1] = char(v >> 8);
    b[big ? 1 : 0] = char(v);
    return b;
}

QByteArray TiffWriter::u32(quint32 v) const
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[big ? 3 - i : i] = char(v >> (8 * i));
    return b;
}

int TiffWriter::addIfd()
{
    ifds.append(Ifd());
    return ifds.size() - 1;
}

void TiffWriter::addAscii(int ifd, quint16 tag, const QByteArray &text)
{
    // The count includes the NUL, so "abc" has count 4 and still fits in the entry.
    add(ifd, {tag, 2, quint32(text.size() + 1), text + '\0', -1});
}

void TiffWriter::addShort(int ifd, quint16 tag, quint16 value)
{
    add(ifd, {tag, 3, 1, u16(value), -1});
}

void TiffWriter::addLong(int ifd, quint16 tag, quint32 value)
{
    add(ifd, {tag, 4, 1, u32(value), -1});
}

void TiffWriter::addByte(int ifd, quint16 tag, const QByteArray &values)
{
    add(ifd, {tag, 1, quint32(values.size()), values, -1});
}

void TiffWriter::addUndefined(int ifd, quint16 tag, const QByteArray &bytes)
{
    add(ifd, {tag, 7, quint32(bytes.size()), bytes, -1});
}

void TiffWriter::addRationals(int ifd, quint16 tag, const QVector<Rational> &values)
{
    QByteArray bytes;
    for (const Rational &r : values)
        bytes += u32(r.first) + u32(r.second);
    add(ifd, {tag, 5, quint32(values.size()), bytes, -1});
}

void TiffWriter::addPointer(int ifd, quint16 tag, int target)
{
    // The four zero bytes only hold the place: bytes() writes the offset, so the target may be
    // added later.
    add(ifd, {tag, 4, 1, QByteArray(4, '\0'), target});
}

// Must advance exactly as bytes() writes. One IFD of 2 entries, one with a 5-byte value: the IFD
// lies at 8, the value at 8 + 30 = 38, and a second IFD at 38 + 6 = 44, since odd lengths are
// padded to even.
void TiffWriter::layout(QVector<qint64> *ifdAt, QMap<QPair<int, quint16>, qint64> *valueAt) const
{
    qint64 at = kHeaderBytes;
    for (int i = 0; i < ifds.size(); ++i) {
        ifdAt->append(at);
        at += ifdBytes(ifds.at(i).entries.size());
        for (const Entry &e : ifds.at(i).entries) {
            if (e.value.size() <= 4)
                continue;
            valueAt->insert({i, e.tag}, at);
            at += e.value.size() + (e.value.size() & 1);
        }
    }
}

QByteArray TiffWriter::bytes() const
{
    QVector<qint64> ifdAt;
    QMap<QPair<int, quint16>, qint64> valueAt;
    layout(&ifdAt, &valueAt);
    // The length is given because the literal holds a NUL.
    QByteArray out = big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    out += u32(ifds.isEmpty() ? 0 : quint32(ifdAt.first()));
    for (int i = 0; i < ifds.size(); ++i) {
        const Ifd &ifd = ifds.at(i);
        out += u16(quint16(ifd.entries.size()));
        QByteArray values;
        for (const Entry &e : ifd.entries) {
            out += u16(e.tag) + u16(e.type) + u32(e.count);
            // Tested first, since a pointer's stored value is also short enough for the inline
            // case.
            if (e.pointsTo >= 0) {
                out += u32(quint32(ifdAt.at(e.pointsTo)));
            } else if (e.value.size() <= 4) {
                // Short values stand at the start of the field in both byte orders: a big-endian
                // SHORT 5 gives 00 05 00 00.
                out += e.value + QByteArray(4 - e.value.size(), '\0');
            } else {
                out += u32(quint32(valueAt.value({i, e.tag})));
                values += e.value + QByteArray(e.value.size() & 1, '\0');
            }
        }
        out += u32(ifd.next >= 0 ? quint32(ifdAt.at(ifd.next)) : 0);
        out += values;
    }
    return out;
}

TiffWriter::Span TiffWriter::ifdSpan(int ifd) const
{
    QVector<qint64> ifdAt;
    QMap<QPair<int, quint16>, qint64> valueAt;
    layout(&ifdAt, &valueAt);
    return {ifdAt.at(ifd), ifdAt.at(ifd) + ifdBytes(ifds.at(ifd).entries.size())};
}

TiffWriter::Span TiffWriter::entrySpan(int ifd, quint16 tag) const
{
    const Span table = ifdSpan(ifd);
    // The map's tag order is the order in the file, so the second entry of an IFD at 8 starts at 8
    // + 2 + 12 = 22. The tag must be present.
    const int index
        = int(std::distance(ifds.at(ifd).entries.begin(), ifds.at(ifd).entries.find(tag)));
    const qint64 at = table.start + 2 + kEntryBytes * index;
    return {at, at + kEntryBytes};
}

TiffWriter::Span TiffWriter::valueSpan(int ifd, quint16 tag) const
{
    QVector<qint64> ifdAt;
    QMap<QPair<int, quint16>, qint64> valueAt;
    layout(&ifdAt, &valueAt);
    const qint64 at = valueAt.value({ifd, tag}, -1);
    // Inline and pointer entries have no value outside the table, so their span is empty.
    if (at < 0)
        return {};
    return {at, at + ifds.at(ifd).entries.value(tag).value.size()};
}
