// Fuzzes the location reader over any file: it must end, read nothing past the file and no
// more than its budget, patch only bytes of the file, and leave no location in what it
// patched, however the patches are cut into pieces on their way out.
#include "tests/support/fuzzcheck.h"
#include "tests/support/watchedbuffer.h"
#include "location/locationscrubber.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using FuzzCheck::violated;

LocationScrubber::Result scanned(QByteArray bytes, const char *which)
{
    WatchedBuffer file(bytes);
    const LocationScrubber::Result result = LocationScrubber::scan(file);
    if (file.furthest > bytes.size() || file.total > LocationScrubber::kMaxMetadataBytes
        || file.pos() != 0)
        violated(which);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const LocationScrubber::Result result = scanned(bytes, "the first walk stays in its bounds");
    if (result.finding != LocationScrubber::Finding::Removable) {
        CHECK(result.patches.isEmpty());
        return 0;
    }
    CHECK(!result.patches.isEmpty());
    QByteArray whole = bytes;
    for (const BytePatch &p : result.patches)
        CHECK(p.offset >= 0 && p.offset + p.bytes.size() <= bytes.size());
    LocationScrubber::apply(result.patches, 0, whole.data(), whole.size());
    CHECK(whole.size() == bytes.size());

    // In pieces of an odd size, as curl may ask for them.
    const int piece = 1 + int(size % 13);
    QByteArray pieces = bytes;
    for (int at = 0; at < pieces.size(); at += piece)
        LocationScrubber::apply(
            result.patches, at, pieces.data() + at, qMin(piece, pieces.size() - at));
    CHECK(pieces == whole);

    const LocationScrubber::Result again = scanned(whole, "the second walk stays in its bounds");
    CHECK(again.finding == LocationScrubber::Finding::None);
    return 0;
}
