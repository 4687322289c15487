#include "imagesniffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct View
{
    const unsigned char *p;
    std::size_t n;

    // Whether the literal s (without its terminating NUL) stands at offset at.
    template<std::size_t N> bool has(const char (&s)[N], std::size_t at = 0) const
    {
        return n >= at && n - at >= N - 1 && std::memcmp(p + at, s, N - 1) == 0;
    }
    std::uint32_t le16(std::size_t at) const { return p[at] | (std::uint32_t(p[at + 1]) << 8); }
    std::uint32_t le32(std::size_t at) const
    {
        return le16(at) | (std::uint32_t(p[at + 2]) << 16) | (std::uint32_t(p[at + 3]) << 24);
    }
    bool hasNul() const { return std::memchr(p, 0, n) != nullptr; }
    std::size_t find(const char *s, std::size_t from) const
    {
        const std::size_t len = std::strlen(s);
        if (len == 0 || n < len)
            return npos;
        for (std::size_t i = from; i + len <= n; ++i) {
            if (std::memcmp(p + i, s, len) == 0)
                return i;
        }
        return npos;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

bool isXmlSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBmp(const View &v)
{
    // "BM", then a file header of 14 bytes and a DIB header whose size names a known version.
    if (!v.has("BM") || v.n < 18)
        return false;
    switch (v.le32(14)) {
    case 12: // BITMAPCOREHEADER
    case 16: // OS/2 2.x, short
    case 40: // BITMAPINFOHEADER
    case 52: // BITMAPV2INFOHEADER
    case 56: // BITMAPV3INFOHEADER
    case 64: // OS/2 2.x
    case 108: // BITMAPV4HEADER
    case 124: // BITMAPV5HEADER
        return true;
    default:
        return false;
    }
}

bool isIco(const View &v)
{
    // ICONDIR: reserved 0, type 1 (icon), at least one entry; the first entry's reserved byte
    // is 0 and its colour planes are 0 or 1.
    if (v.n < 6 || !v.has("\0\0\1\0") || v.le16(4) == 0)
        return false;
    if (v.n >= 6 + 16)
        return v.p[9] == 0 && v.le16(10) <= 1;
    return true;
}

// SVG: text whose root element <svg appears within the first kSniffBytes, optionally after a
// byte order mark, an XML declaration, processing instructions, comments and a DOCTYPE.
bool isSvg(const View &v)
{
    if (v.hasNul())
        return false;
    std::size_t i = v.has("\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (i < v.n && isXmlSpace(v.p[i]))
            ++i;
        if (i >= v.n)
            return false;
        if (v.has("<?", i)) {
            const std::size_t end = v.find("?>", i + 2);
            if (end == View::npos)
                return false;
            i = end + 2;
        } else if (v.has("<!--", i)) {
            const std::size_t end = v.find("-->", i + 4);
            if (end == View::npos)
                return false;
            i = end + 3;
        } else if (v.has("<!DOCTYPE", i)) {
            // Skip to the closing '>', past an internal subset in brackets.
            int depth = 0;
            std::size_t j = i + 9;
            for (; j < v.n; ++j) {
                if (v.p[j] == '[')
                    ++depth;
                else if (v.p[j] == ']')
                    depth = std::max(0, depth - 1);
                else if (v.p[j] == '>' && depth == 0)
                    break;
            }
            if (j >= v.n)
                return false;
            i = j + 1;
        } else if (v.has("<svg", i)) {
            if (i + 4 >= v.n)
                return false;
            const unsigned char next = v.p[i + 4];
            return isXmlSpace(next) || next == '>' || next == '/';
        } else {
            return false;
        }
    }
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

const KindName *nameOf(ImageKind kind)
{
    for (const KindName &k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

} // namespace

const char *imageExtension(ImageKind kind)
{
    const KindName *k = nameOf(kind);
    return k ? k->extension : "";
}

const char *imageMimeType(ImageKind kind)
{
    const KindName *k = nameOf(kind);
    return k ? k->mimeType : "";
}

const char *mimeTypeForExtension(const std::string &extension)
{
    for (const KindName &k : kKinds) {
        if (extension == k.extension)
            return k.mimeType;
    }
    return "application/octet-stream";
}
