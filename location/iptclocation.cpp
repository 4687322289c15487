/*
 * Finds place names in IPTC datasets and records patches that overwrite them with as many spaces,
 * so no size field or offset has to change. scanResources steps over "8BIM" blocks and passes each
 * payload, by its id, to scanDatasets or to the EXIF or XMP code, turning positions in its buffer
 * into file offsets. Both walks read their whole range first and stop at the first block that does
 * not fit. What remains must then be zero padding, or the findings are marked uncertain.
 */
#include "iptclocation.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <optional>

namespace {

constexpr quint16 kIptcResource = 0x0404;
constexpr quint16 kExifResource = 0x0422;
constexpr quint16 kExifResource3 = 0x0423;
constexpr quint16 kXmpResource = 0x0424;

bool isPlaceName(uchar record, uchar dataset)
{
    return record == 2
        && (dataset == 90 || dataset == 92 || dataset == 95 || dataset == 100 || dataset == 101);
}

// The caller must have checked that `bytes` bytes exist at `at`. Zero bytes give 0, and more than
// four would push the high ones out of the result.
quint32 be(const QByteArray &b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | uchar(b.at(at + i));
    return v;
}

// Whether all that is left of a block is padding.
bool onlyPadding(const QByteArray &data, int from)
{
    for (int i = from; i < data.size(); ++i) {
        if (data.at(i) != '\0')
            return false;
    }
    return true;
}

} // namespace

namespace IptcLocation {

void scanDatasets(LocationFindings &findings, qint64 start, qint64 length)
{
    const std::optional<QByteArray> data = findings.reader.read(start, length);
    if (!data) {
        findings.uncertain(QStringLiteral("IPTC out of the file"));
        return;
    }
    int blanked = 0;
    int at = 0;
    while (at + 5 <= data->size() && data->at(at) == 0x1c) {
        const uchar record = uchar(data->at(at + 1));
        const uchar dataset = uchar(data->at(at + 2));
        qint64 size = be(*data, at + 3, 2);
        at += 5;
        // With the top bit set, the low 15 bits count the bytes of the real size: 0x8004 means a
        // four-byte size follows. More than four would not fit what be() returns, so the walk
        // stops there.
        if (size & 0x8000) { // an extended dataset: its size in the next bytes
            const int bytes = int(size & 0x7fff);
            if (bytes > 4 || at + bytes > data->size())
                break;
            size = be(*data, at, bytes);
            at += bytes;
        }
        if (size > data->size() - at)
            break;
        const QByteArray value = data->mid(at, int(size));
        // A value that is already only whitespace is not counted, so scanning a blanked file again
        // finds no place name.
        if (isPlaceName(record, dataset) && !value.trimmed().isEmpty()) {
            findings.blank(start + at, size, ' ');
            ++blanked;
        }
        at += int(size);
    }
    if (!onlyPadding(*data, at))
        findings.uncertain(QStringLiteral("IPTC not read to its end"));
    if (blanked > 0) {
        findings.found = true;
        findings.removed.append(QStringLiteral("IPTC place names (%1)").arg(blanked));
    }
}

void scanResources(LocationFindings &findings, qint64 start, qint64 length, int depth)
{
    const std::optional<QByteArray> data = findings.reader.read(start, length);
    if (!data) {
        findings.uncertain(QStringLiteral("Photoshop resources out of the file"));
        return;
    }
    int at = 0;
    while (at + 12 <= data->size() && data->mid(at, 4) == "8BIM") {
        const quint16 id = quint16(be(*data, at + 4, 2));
        const int nameBytes = uchar(data->at(at + 6));
        // The name's length byte counts towards the even total: an empty name takes 2 bytes, one
        // of 3 characters takes 4, one of 4 takes 6.
        const int sizeAt = at + 6 + ((nameBytes + 2) & ~1); // a Pascal string, padded even
        if (sizeAt + 4 > data->size())
            break;
        const qint64 size = be(*data, sizeAt, 4);
        const int dataAt = sizeAt + 4;
        if (size > data->size() - dataAt)
            break;
        if (id == kIptcResource) {
            scanDatasets(findings, start + dataAt, size);
        } else if (id == kExifResource || id == kExifResource3) {
            // One level deeper, because this EXIF block may hold a thumbnail JPEG with resources
            // of its own; the depth limit ends such nesting.
            ExifLocation::scan(findings, start + dataAt, size, depth + 1);
        } else if (id == kXmpResource) {
            findings.blankXmp(
                XmpLocation::locationRanges(data->mid(dataAt, int(size))), start + dataAt);
        }
        // Data of odd size has a pad byte, so 5 bytes advance by 6. If the last pad is missing,
        // `at` ends one past the data.
        at = dataAt + int((size + 1) & ~qint64(1));
    }
    if (!onlyPadding(*data, qMin(at, data->size())))
        findings.uncertain(QStringLiteral("Photoshop resources not read to their end"));
}

} // namespace IptcLocation
