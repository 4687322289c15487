/*
 * Recognises an image format from a buffer's leading bytes and gives the extension and MIME type
 * that go with it. sniffImage wraps the bytes in a View and tries one format after another, the
 * first match winning: binary signatures come first, the looser text searches for XBM and SVG
 * last. The name lookups share one constant table, and nothing is kept between calls.
 */
#include "imagesniffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Borrows the bytes, so they must outlive it. has() and find() check bounds; le16() and le32() do
// not, so callers check n first.
struct View
{
    const unsigned char *p;
    std::size_t n;

    // Whether the literal s (without its terminating NUL) stands at offset at.
    template<std::size_t N> bool has(const char (&s)[N], std::size_t at = 0) const
    {
        // n >= at comes first because n - at is unsigned and would wrap. N counts the closing NUL:
        // "WEBP" at 8 compares 4 bytes and needs n >= 12.
        return n >= at && n - at >= N - 1 && std::memcmp(p + at, s, N - 1) == 0;
    }
    std::uint32_t le16(std::size_t at) const { return p[at] | (std::uint32_t(p[at + 1]) << 8); }
    std::uint32_t le32(std::size_t at) const
    {
        // The casts come before the shifts, since a top byte of 0x80 or more would not fit a
        // signed int once shifted by 24.
        return le16(at) | (std::uint32_t(p[at + 2]) << 16) | (std::uint32_t(p[at + 3]) << 24);
    }
    bool hasNul() const { return std::memchr(p, 0, n) != nullptr; }
    std::size_t find(const char *s, std::size_t from) const
    {
        if (from >= n)
            return npos;
        const auto *needle = reinterpret_cast<const unsigned char *>(s);
        const unsigned char *at = std::search(p + from, p + n, needle, needle + std::strlen(s));
        return at == p + n ? npos : std::size_t(at - p);
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

bool isBmp(const View &v)
{
    // "BM", a file header of 14 bytes, then a DIB header whose size names a known version.
    static const std::uint32_t dibSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
    // 18 is the 14-byte file header plus the 4-byte size read at 14, so the length test must
    // precede le32(14). Bytes 28 00 00 00 there give 40, which is accepted.
    return v.has("BM") && v.n >= 18
        && std::find(std::begin(dibSizes), std::end(dibSizes), v.le32(14)) != std::end(dibSizes);
}

bool isIco(const View &v)
{
    // ICONDIR: reserved 0, type 1 (icon), at least one entry; the first entry's reserved byte
    // is 0 and its colour planes are 0 or 1.
    if (v.n < 6 || !v.has("\0\0\1\0") || v.le16(4) == 0)
        return false;
    // Below 22 bytes the first entry is incomplete and the 6-byte header alone decides.
    return v.n < 6 + 16 || (v.p[9] == 0 && v.le16(10) <= 1);
}

// SVG: text whose first kSniffBytes hold an <svg element.
bool isSvg(const View &v)
{
    if (v.hasNul())
        return false;
    for (std::size_t at = v.find("<svg", 0); at != View::npos; at = v.find("<svg", at + 4)) {
        // A longer name such as "<svgx" is passed over and the search goes on. At the end of the
        // bytes next is 0, so a cut "<svg" does not count.
        const unsigned char next = at + 4 < v.n ? v.p[at + 4] : 0;
        if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>'
            || next == '/')
            return true;
    }
    return false;
}

bool isXbm(const View &v)
{
    return v.has("#define") && !v.hasNul() && v.find("_width", 7) != View::npos;
}

} // namespace

ImageKind sniffImage(const char *data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return ImageKind::None;
    const View v {reinterpret_cast<const unsigned char *>(data), std::min(size, kSniffBytes)};

    if (v.has("\x89PNG\r\n\x1a\n"))
        return ImageKind::Png;
    if (v.has("\xFF\xD8\xFF"))
        return ImageKind::Jpeg;
    if (v.has("GIF87a") || v.has("GIF89a"))
        return ImageKind::Gif;
    if (isBmp(v))
        return ImageKind::Bmp;
    if (v.has("II*\0") || v.has("MM\0*") || v.has("II+\0") || v.has("MM\0+"))
        return ImageKind::Tiff; // classic TIFF and BigTIFF
    if (v.has("RIFF") && v.has("WEBP", 8))
        return ImageKind::Webp;
    if (isIco(v))
        return ImageKind::Ico;
    if (v.has("\x1F\x8B\x08"))
        return ImageKind::Svgz; // gzip, deflate method
    // Tested before SVG, so text that meets both tests is XBM.
    if (isXbm(v))
        return ImageKind::Xbm;
    if (isSvg(v))
        return ImageKind::Svg;
    return ImageKind::None;
}

namespace {

struct KindName
{
    ImageKind kind;
    const char *extension;
    const char *mimeType;
};

const KindName kKinds[] = {{ImageKind::Png, "png", "image/png"},
    {ImageKind::Jpeg, "jpg", "image/jpeg"}, {ImageKind::Gif, "gif", "image/gif"},
    {ImageKind::Bmp, "bmp", "image/bmp"}, {ImageKind::Tiff, "tiff", "image/tiff"},
    {ImageKind::Webp, "webp", "image/webp"}, {ImageKind::Ico, "ico", "image/vnd.microsoft.icon"},
    {ImageKind::Svg, "svg", "image/svg+xml"},
    // Served as stored, not as a compressed SVG.
    {ImageKind::Svgz, "svgz", "application/gzip"}, {ImageKind::Xbm, "xbm", "image/x-xbitmap"}};

// An unlisted kind, None included, gets empty strings rather than null pointers.
const KindName &nameOf(ImageKind kind)
{
    static const KindName none {ImageKind::None, "", ""};
    const auto k = std::find_if(
        std::begin(kKinds), std::end(kKinds), [kind](const KindName &n) { return n.kind == kind; });
    return k != std::end(kKinds) ? *k : none;
}

} // namespace

const char *imageExtension(ImageKind kind)
{
    return nameOf(kind).extension;
}

const char *imageMimeType(ImageKind kind)
{
    return nameOf(kind).mimeType;
}

const char *mimeTypeForExtension(const std::string &extension)
{
    for (const KindName &k : kKinds) {
        // The match is exact: "png" is found, while ".png" and "PNG" fall through to the generic
        // type.
        if (extension == k.extension)
            return k.mimeType;
    }
    return "application/octet-stream";
}
