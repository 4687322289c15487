/*
 * Turns a text chunk into the metadata it carries, scans that like a small file and maps the
 * result back to the chunk. The keyword decides the kind; the text is then inflated and
 * hex-decoded as needed and walked with findings of its own, whose offsets count in the decoded
 * bytes. For plain text these patches are translated to file offsets, while a compressed chunk
 * with a location is replaced whole. Text of a known kind that cannot be decoded makes the
 * caller's findings uncertain.
 */
#include "pngtext.h"

#include "boundedreader.h"
#include "exiflocation.h"
#include "iptclocation.h"
#include "locationfindings.h"
#include "xmplocation.h"

#include <QBuffer>

#include <zlib.h>

#include <optional>

namespace {

const QByteArray kXmpKeyword("XML:com.adobe.xmp");
const QByteArray kRawProfile("Raw profile type ");
// The 29 counts the closing NUL, which is part of the APP1 prefix; without an explicit size the
// array would stop before it.
const QByteArray kJpegXmp("http://ns.adobe.com/xap/1.0/\0", 29);
// What takes a compressed chunk's place: ancillary, private, safe to copy; no decoder reads it.
const QByteArray kBlankType("blNk");
// A compressed text inflating beyond this is a bomb, not metadata.
constexpr qint64 kMaxInflated = 16 * 1024 * 1024;
constexpr qint64 kDecodedHeaders = 1 << 16;

enum class Kind { None, Xmp, Exif, Iptc, Resources, Tag };

struct Text
{
    QByteArray keyword;
    bool compressed = false;
    int at = -1; // where the text starts in the chunk's data; -1: not a text chunk we can read
};

Text parse(const QByteArray &type, const QByteArray &data)
{
    Text t;
    const int nul = data.indexOf('\0');
    // A PNG keyword has 1 to 79 bytes; otherwise `at` stays -1 and scan() reports the chunk as
    // unreadable.
    if (nul < 1 || nul > 79)
        return t;
    t.keyword = data.left(nul);
    int at = nul + 1;
    if (type == "zTXt") {
        t.compressed = true;
        at += 1; // the method
    } else if (type == "iTXt") {
        // A compression flag and a method byte precede two NUL-ended strings. With the 17-byte XMP
        // keyword and both strings empty, the keyword's NUL is at 17, the flag at 18, the method
        // at 19, the other NULs at 20 and 21, and the text at 22.
        if (data.size() < at + 2)
            return t;
        t.compressed = data.at(at) != 0;
        at += 2;
        for (int field = 0; field < 2; ++field) { // language tag, translated keyword
            const int end = data.indexOf('\0', at);
            if (end < 0)
                return t;
            at = end + 1;
        }
    }
    // A zTXt that ends at its keyword's NUL lacks the method byte, so `at` would lie one past the
    // data; clamped, it gives an empty text, which then fails to inflate.
    t.at = qMin(at, int(data.size()));
    return t;
}

Kind kindOf(const QByteArray &keyword)
{
    if (keyword == kXmpKeyword)
        return Kind::Xmp;
    if (keyword.startsWith(kRawProfile)) {
        const QByteArray profile = keyword.mid(kRawProfile.size()).toLower();
        if (profile == "exif" || profile == "app1")
            return Kind::Exif;
        if (profile == "xmp")
            return Kind::Xmp;
        if (profile == "iptc")
            return Kind::Iptc;
        if (profile == "8bim")
            return Kind::Resources;
        return Kind::None;
    }
    return XmpLocation::isLocationTag(keyword) ? Kind::Tag : Kind::None;
}

std::optional<QByteArray> inflated(const QByteArray &compressed)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    // Each round moves at most one 16 KiB buffer to `out`, so the bound is passed by no more than
    // that. Input that ends early makes inflate return Z_BUF_ERROR, which ends the loop.
    while (status == Z_OK && out.size() <= kMaxInflated) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt; // cut short, damaged or too large: not read whole
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A raw profile ("\n<name>\n<length>\n<hex lines>"): its bytes, and where each byte's two
// digits stand in the text.
std::optional<QByteArray> decodedProfile(const QByteArray &text, QVector<int> *digits)
{
    // For "\nexif\n2\n4578" the length 2 stands between the newlines at 5 and 7, the bytes are
    // 0x45 and 0x78, and `digits` becomes 8 and 10.
    int at = 0;
    while (at < text.size() && text.at(at) == '\n')
        ++at;
    at = text.indexOf('\n', at); // past the profile's name
    if (at < 0)
        return std::nullopt;
    int end = at + 1;
    while (end < text.size() && text.at(end) != '\n')
        ++end;
    bool ok = false;
    const qint64 length = text.mid(at + 1, end - at - 1).trimmed().toLongLong(&ok);
    // Each byte needs two digits, so a length above half of the remaining text is refused before
    // decoding.
    if (!ok || length < 0 || length > (text.size() - end) / 2)
        return std::nullopt;
    QByteArray bytes;
    for (int i = end; i < text.size() && bytes.size() < length; ++i) {
        if (text.at(i) == '\n' || text.at(i) == '\r' || text.at(i) == ' ')
            continue;
        // White space may stand between bytes but not inside a pair: carryOver() writes both
        // digits at once from the first one's position.
        if (i + 1 >= text.size() || hexValue(text.at(i)) < 0 || hexValue(text.at(i + 1)) < 0)
            return std::nullopt;
        bytes.append(char(hexValue(text.at(i)) << 4 | hexValue(text.at(i + 1))));
        digits->append(i);
        ++i;
    }
    if (bytes.size() != length)
        return std::nullopt;
    return bytes;
}

// Walks decoded metadata of `kind` on its own, as a file of its own would be walked.
void scanDecoded(LocationFindings &found, Kind kind, const QByteArray &bytes)
{
    // The ranges count from behind the prefix, so its 29 bytes are added back to keep the patches
    // relative to the whole profile.
    if (kind == Kind::Exif && bytes.startsWith(kJpegXmp)) { // an APP1 profile may be XMP's
        found.blankXmp(XmpLocation::locationRanges(bytes.mid(kJpegXmp.size())), kJpegXmp.size());
    } else if (kind == Kind::Xmp) {
        found.blankXmp(XmpLocation::locationRanges(bytes), 0);
    } else if (kind == Kind::Exif) {
        const int header = PngText::exifHeaderBytes(bytes);
        ExifLocation::scan(found, header, bytes.size() - header, 1);
    } else if (kind == Kind::Iptc && !bytes.startsWith("8BIM")) {
        // An IPTC profile holds either bare datasets or Photoshop resources, told apart by the
        // 8BIM signature; the latter go to the last branch together with Kind::Resources.
        IptcLocation::scanDatasets(found, 0, bytes.size());
    } else {
        IptcLocation::scanResources(found, 0, bytes.size(), 1);
    }
}

// What else goes when a compressed chunk of `kind` is replaced, for the trace.
QString what(Kind kind)
{
    switch (kind) {
    case Kind::Xmp:
        return QStringLiteral("every other XMP property of its packet");
    case Kind::Exif:
        return QStringLiteral("every other EXIF tag of its profile");
    case Kind::Iptc:
        return QStringLiteral("every other IPTC dataset of its profile");
    default:
        return QStringLiteral("every other Photoshop resource of its profile");
    }
}

QString shown(const QByteArray &keyword)
{
    QString out;
    for (const char c : keyword)
        out += c >= 0x20 && c < 0x7f ? QLatin1Char(c) : QLatin1Char('?');
    return out;
}

// The chunk at `chunkAt` of `length` bytes becomes one that carries nothing.
void replaceChunk(LocationFindings &findings, qint64 chunkAt, int length, const QString &why)
{
    const QByteArray zeros(length, '\0');
    // The length field at `chunkAt` stays as it is, so the patch covers type, data and CRC: 108
    // bytes for 100 of data, and the next chunk keeps its offset.
    findings.patches.append({chunkAt + 4, kBlankType + zeros + PngText::crc(kBlankType, zeros)});
    findings.found = true;
    findings.removed.append(why);
}

// What was found in the decoded text of a chunk stored plain, patched where it stands in the
// chunk: byte for byte, or as the two hex digits of each byte of a raw profile.
void carryOver(LocationFindings &findings, const LocationFindings &decoded, const QString &name,
    qint64 textAt, const QVector<int> *digits)
{
    findings.found = true;
    findings.unremovable = findings.unremovable || decoded.unremovable;
    for (const QString &what : qAsConst(decoded.removed))
        findings.removed.append(what + QStringLiteral(" in PNG ") + name);
    for (const BytePatch &p : qAsConst(decoded.patches)) {
        if (!digits) {
            findings.patches.append({textAt + p.offset, p.bytes});
            continue;
        }
        // One decoded byte is two characters of text: with `digits` 8 and 10, a space for decoded
        // byte 1 writes "20" at text offset 10. Each byte gets its own patch, since line breaks
        // may lie between the pairs.
        for (int i = 0; i < p.bytes.size(); ++i) {
            const QByteArray hex = QByteArray(1, p.bytes.at(i)).toHex();
            findings.patches.append({textAt + digits->at(int(p.offset) + i), hex});
        }
    }
}

} // namespace

namespace PngText {

bool isText(const QByteArray &type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

QByteArray crc(const QByteArray &type, const QByteArray &data)
{
    uLong value = crc32(0L, reinterpret_cast<const Bytef *>(type.constData()), uInt(type.size()));
    value = crc32(value, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

int exifHeaderBytes(const QByteArray &data)
{
    return data.startsWith(QByteArray("Exif\0\0", 6)) ? 6 : 0;
}

bool scan(
    LocationFindings &findings, const QByteArray &type, const QByteArray &data, qint64 chunkAt)
{
    const Text text = parse(type, data);
    if (text.at < 0) {
        findings.uncertain(QStringLiteral("a PNG text chunk unreadable"));
        return false;
    }
    const Kind kind = kindOf(text.keyword);
    const QString name = type + QStringLiteral(" \"") + shown(text.keyword) + QLatin1Char('"');
    if (kind == Kind::None)
        return false;
    // Decided by the keyword alone, before any inflating, so the tag's value need not be readable.
    if (kind == Kind::Tag) { // the chunk holds the one tag and nothing else
        replaceChunk(findings, chunkAt, data.size(), QStringLiteral("PNG ") + name);
        return true;
    }
    std::optional<QByteArray> content = data.mid(text.at);
    if (text.compressed)
        content = inflated(*content);
    QVector<int> digits;
    const bool raw = text.keyword.startsWith(kRawProfile);
    if (content && raw)
        content = decodedProfile(*content, &digits);
    if (!content) {
        findings.uncertain(QStringLiteral("PNG ") + name + QStringLiteral(" unreadable"));
        return false;
    }
    QBuffer buffer(&*content);
    buffer.open(QIODevice::ReadOnly);
    // The read budget grows with the decoded size: 1,000 bytes of content allow 67,536 bytes of
    // reads, so structures that lead back to the same bytes cannot keep the walk going.
    BoundedReader reader(buffer, content->size() * 2 + 65536, kDecodedHeaders);
    LocationFindings decoded(reader);
    scanDecoded(decoded, kind, *content);
    if (reader.exhausted())
        decoded.uncertain(QStringLiteral("a bound was spent"));
    // Doubt is passed on before `found` is checked, so a text read only in part is not taken for
    // one without a location.
    if (!decoded.doubt.isEmpty())
        findings.uncertain(QStringLiteral("PNG ") + name + QStringLiteral(": ") + decoded.doubt);
    if (!decoded.found)
        return false;
    if (text.compressed) {
        replaceChunk(findings, chunkAt, data.size(),
            QStringLiteral("PNG ") + name + QStringLiteral(" replaced whole, and with it ")
                + what(kind));
        // The replacement brings its own CRC; true keeps metadataChunk() from adding another.
        return true;
    }
    // The chunk's 8 header bytes and the start of the text turn text offsets into file offsets.
    // The CRC is left to the caller, which notices the added patches.
    carryOver(findings, decoded, name, chunkAt + 8 + text.at, raw ? &digits : nullptr);
    return false;
}

} // namespace PngText
