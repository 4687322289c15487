#include "locationscrubber.h"

#include "boundedreader.h"
#include "containerlocation.h"
#include "exiflocation.h"
#include "jpeglocation.h"
#include "locationfindings.h"
#include "patcheddevice.h"
#include "pnglocation.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
// What the patches may take; more is an attack, not a photo (a compressed chunk replaced
// whole is the largest).
constexpr qint64 kMaxPatchBytes = 16 * 1024 * 1024;

// One walk over the whole file, as far as its structure goes.
void walk(LocationFindings &findings)
{
    BoundedReader &reader = findings.reader;
    const std::optional<QByteArray> magic = reader.header(0, qMin<qint64>(12, reader.size()));
    if (!magic)
        return;
    if (magic->startsWith("\xff\xd8"))
        JpegLocation::scan(findings, 0, reader.size(), 0);
    else if (magic->startsWith(kPngSignature))
        PngLocation::scan(findings);
    else if (magic->startsWith("RIFF") && magic->mid(8, 4) == "WEBP")
        ContainerLocation::scanWebp(findings);
    else if (magic->startsWith("GIF87a") || magic->startsWith("GIF89a"))
        ContainerLocation::scanGif(findings);
    else if (magic->startsWith("II") || magic->startsWith("MM"))
        ExifLocation::scan(findings, 0, reader.size(), 0);
    if (reader.exhausted())
        findings.uncertain(QStringLiteral("a bound on the walk was spent"));
}

// The patches in file order, overlapping ones joined; nothing when two of them disagree on a
// byte (structures that share bytes: no blanking is safe) or they grow beyond the bound.
std::optional<QVector<BytePatch>> mergedPatches(QVector<BytePatch> patches)
{
    std::stable_sort(patches.begin(), patches.end(),
        [](const BytePatch &a, const BytePatch &b) { return a.offset < b.offset; });
    QVector<BytePatch> merged;
    qint64 bytes = 0;
    for (const BytePatch &p : qAsConst(patches)) {
        bytes += p.bytes.size();
        if (bytes > kMaxPatchBytes)
            return std::nullopt;
        if (merged.isEmpty() || p.offset > merged.last().offset + merged.last().bytes.size()) {
            merged.append(p);
            continue;
        }
        BytePatch &last = merged.last();
        const int at = int(p.offset - last.offset);
        const int shared = qMin(last.bytes.size() - at, p.bytes.size());
        if (last.bytes.mid(at, shared) != p.bytes.left(shared))
            return std::nullopt;
        last.bytes += p.bytes.mid(shared);
    }
    return merged;
}

LocationScrubber::Result uncertain(const QString &why)
{
    LocationScrubber::Result result;
    result.finding = LocationScrubber::Finding::Uncertain;
    result.doubt = why;
    return result;
}

} // namespace

LocationScrubber::Result LocationScrubber::scan(QIODevice &file)
{
    BoundedReader reader(file, kMaxMetadataBytes, kMaxHeaders);
    BoundedReader::HeaderLog headers;
    reader.recordHeaders(&headers);
    LocationFindings findings(reader);
    walk(findings);
    Result result;
    if (!findings.doubt.isEmpty())
        result = uncertain(findings.doubt);
    else if (findings.unremovable)
        result.finding = Finding::NotRemovable;
    else if (findings.found)
        result.finding = Finding::Removable;
    std::optional<QVector<BytePatch>> merged;
    if (result.finding == Finding::Removable) {
        merged = mergedPatches(findings.patches);
        if (!merged)
            result.finding = Finding::NotRemovable;
    }
    if (result.finding == Finding::Removable) {
        // What will be sent is walked again: anything found there means the blanking missed.
        PatchedDevice sent(file, *merged);
        BoundedReader again(sent, kMaxMetadataBytes, kMaxHeaders);
        again.replayHeaders(&headers, &*merged);
        LocationFindings left(again);
        walk(left);
        if (left.found || !left.doubt.isEmpty())
            result = uncertain(left.found ? QStringLiteral("a location left after blanking: ")
                        + left.removed.join(QStringLiteral(", "))
                                          : left.doubt);
        else
            result.patches = *merged;
        result.removed = findings.removed;
    }
    file.seek(0);
    return result;
}

void LocationScrubber::apply(
    const QVector<BytePatch> &patches, qint64 offset, char *data, qint64 length)
{
    const qint64 end = offset + length;
    // In file order and apart: the first that ends after `offset`, then on while they start
    // before `end`.
    auto p = std::upper_bound(patches.cbegin(), patches.cend(), offset,
        [](qint64 at, const BytePatch &patch) { return at < patch.offset + patch.bytes.size(); });
    for (; p != patches.cend() && p->offset < end; ++p) {
        const qint64 from = qMax(offset, p->offset);
        const qint64 to = qMin(end, p->offset + p->bytes.size());
        if (from < to)
            std::copy_n(
                p->bytes.constData() + (from - p->offset), to - from, data + (from - offset));
    }
}

bool LocationScrubber::hasLocation(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const Finding finding = scan(file).finding;
    return finding == Finding::Removable || finding == Finding::NotRemovable;
}
