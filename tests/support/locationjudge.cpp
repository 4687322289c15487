/*
 * Compares a photo as it arrived with the file it was sent from and lists what is wrong: location
 * that is still there, or anything else that changed. An empty list means the photo passed. The
 * judging goes from raw bytes to meaning: the spans the photo describes, a search for known
 * coordinates and place names, the tags exiftool reads (also in embedded images), and last the
 * decoded pixels. Findings are gathered rather than stopping at the first; only a wrong size or a
 * failed write to the scratch folder ends it early.
 */
#include "locationjudge.h"

#include "exiftool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace LocationJudge {

namespace {

using LocationPhotos::ByteSpan;
using LocationPhotos::Photo;

// Caps the findings of judgeSpans alone, as a file that differs throughout would otherwise give
// one for each byte.
constexpr int kMaxReported = 8;

// Names of tags that say where: coordinates, altitude and direction, place names.
const QRegularExpression kLocationName(QStringLiteral(
    "GPS|Gps|Latitude|Longitude|Longtitude|AbsoluteAltitude|City|Sub-?location|Province|"
    "^State$|Country|^Location|LocationCreated|LocationShown"));
// Embedded images whose own metadata is judged as well.
const QRegularExpression kEmbeddedImage(
    QStringLiteral("^(ThumbnailImage|PreviewImage|JpgFromRaw|OtherImage|MPImage\\d+)$"));

// Sought inside the values of tags, whatever the tag is called. The numbers are cut short so that
// differences in the last digits do not hide a match: both 48.8584 and 48.85840 contain "48.858".
QStringList valueTexts()
{
    return {"48.858", "2.2945", "48,51", "2,17.6", "30.24", QLatin1String(LocationPhotos::kCity),
        QLatin1String(LocationPhotos::kSublocation), QLatin1String(LocationPhotos::kState),
        QLatin1String(LocationPhotos::kCountry), "QBL"};
}

// Numerator, then denominator, four bytes each, as TIFF stores them. 201/5 is C9 00 00 00 05 00 00
// 00 in little-endian order and 00 00 00 C9 00 00 00 05 in big-endian.
QByteArray rational(quint32 n, quint32 d, bool big)
{
    QByteArray b(8, '\0');
    for (int i = 0; i < 4; ++i) {
        b[big ? 3 - i : i] = char(n >> (8 * i));
        b[big ? 7 - i : 4 + i] = char(d >> (8 * i));
    }
    return b;
}

// The patterns, named.
QList<QPair<QString, QByteArray>> patterns()
{
    QList<QPair<QString, QByteArray>> all;
    for (const char *text : {"48.8584", "2.2945", "48,51.504", "2,17.67", "30.24", "756/25",
             "201/5", "357/10", LocationPhotos::kCity, LocationPhotos::kSublocation,
             LocationPhotos::kState, LocationPhotos::kCountry})
        all.append({QStringLiteral("text '%1'").arg(QLatin1String(text)), QByteArray(text)});
    // The word "rational" in these names is more than a label: locationBytes looks for it to
    // decide which patterns to seek as hex text too. Degrees and minutes are joined into 16 bytes
    // because 48/1 alone could well stand for something else.
    for (const bool big : {false, true}) {
        const QString order = big ? QStringLiteral("MM") : QStringLiteral("II");
        all.append({order + QStringLiteral(" rational 756/25"), rational(756, 25, big)});
        all.append({order + QStringLiteral(" rational 201/5"), rational(201, 5, big)});
        all.append({order + QStringLiteral(" rational 357/10"), rational(357, 10, big)});
        all.append({order + QStringLiteral(" rationals 48/1 51/1"),
            rational(48, 1, big) + rational(51, 1, big)});
    }
    return all;
}

// Metadata written out as hex digits may be broken into lines, which would split a pattern.
// Offsets in the result are not those of the file.
QByteArray withoutSpace(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            out += c;
    }
    return out;
}

// An empty string counts as blank, a number does not, not even 0: a latitude of 0 is still a
// location.
bool isBlankValue(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    for (const QChar c : value.toString()) {
        if (c != QLatin1Char(' ') && c != QChar(0))
            return false;
    }
    return true;
}

QString tagName(const QString &key)
{
    return key.mid(key.indexOf(QLatin1Char(':')) + 1);
}

// `goneWith` holds wildcards: "XMP-*" for every XMP group, "IFD0:*" for a group's tags.
bool goesWith(const QString &key, const QStringList &goneWith)
{
    return std::any_of(goneWith.cbegin(), goneWith.cend(), [&](const QString &g) {
        return QRegularExpression(QRegularExpression::wildcardToRegularExpression(g))
            .match(key)
            .hasMatch();
    });
}

// Every byte of a removed location blank, every other byte the file's.
void judgeSpans(
    const QByteArray &original, const QByteArray &arrived, const Photo &photo, QStringList *wrong)
{
    // Needs both arrays to be of one size, which judge checks first. A span's end is exclusive: 10
    // to 14 covers bytes 10 to 13. Free spans are marked last, so a byte that is in both kinds is
    // not checked at all.
    QVector<char> role(original.size(), 0); // 0: the file's, 1: blank, 2: free
    for (const ByteSpan &s : photo.blank)
        std::fill(role.begin() + s.start, role.begin() + s.end, 1);
    for (const ByteSpan &s : photo.free)
        std::fill(role.begin() + s.start, role.begin() + s.end, 2);
    int reported = 0;
    for (int i = 0; i < original.size() && reported < kMaxReported; ++i) {
        const char sent = arrived.at(i);
        if (role.at(i) == 1 && sent != '\0' && sent != ' ') {
            *wrong << QStringLiteral("byte %1 of the location was sent: 0x%2")
                          .arg(i)
                          .arg(uchar(sent), 2, 16, QLatin1Char('0'));
            ++reported;
        } else if (role.at(i) == 0 && sent != original.at(i)) {
            *wrong << QStringLiteral("byte %1 changed: 0x%2 -> 0x%3")
                          .arg(i)
                          .arg(uchar(original.at(i)), 2, 16, QLatin1Char('0'))
                          .arg(uchar(sent), 2, 16, QLatin1Char('0'));
            ++reported;
        }
    }
}

// The location that exiftool reads in the file and in the images it embeds.
void judgeTags(const QString &path, const QJsonObject &tags, const QString &scratch, int depth,
    QStringList *wrong)
{
    // Tags are judged before the depth is looked at. With the arrived file at depth 0, an image
    // nested three deep still has its own tags read, but is not searched for further images.
    for (const QString &t : locationTags(tags))
        *wrong << QStringLiteral("%1 reads %2").arg(QFileInfo(path).fileName(), t);
    if (depth > 2)
        return;
    for (const QString &key : tags.keys()) {
        if (!kEmbeddedImage.match(tagName(key)).hasMatch())
            continue;
        const QByteArray image = Exiftool::run({"-b", "-" + key, path});
        // The depth in the name keeps a nested image from overwriting the one it is being
        // extracted from.
        const QString embedded = QDir(scratch).filePath(
            QStringLiteral("embedded-%1-%2.jpg").arg(depth).arg(tagName(key)));
        // An image that cannot be extracted cannot be judged, so this counts as a finding instead
        // of being passed over.
        if (image.isEmpty() || !LocationPhotos::writeFile(embedded, image)) {
            *wrong << QStringLiteral("%1: cannot extract %2").arg(path, key);
            continue;
        }
        // An embedded image may be stored encoded, as base64 in XMP is, so its plain bytes can
        // only be searched once extracted.
        for (const QString &found : locationBytes(image))
            *wrong
                << QStringLiteral("%1 of %2 holds %3").arg(key, QFileInfo(path).fileName(), found);
        judgeTags(embedded, Exiftool::tags(embedded), scratch, depth + 1, wrong);
    }
}

} // namespace

// Reports the first place of each pattern found. Hex digits are tried in lower and in upper case,
// not mixed.
QStringList locationBytes(const QByteArray &bytes)
{
    QStringList found;
    const QByteArray packed = withoutSpace(bytes);
    for (const auto &p : patterns()) {
        const int at = bytes.indexOf(p.second);
        if (at >= 0)
            found << QStringLiteral("%1 at %2").arg(p.first).arg(at);
        for (const QByteArray &hex : {p.second.toHex(), p.second.toHex().toUpper()}) {
            if (p.first.contains(QLatin1String("rational")) && packed.contains(hex))
                found << p.first + QStringLiteral(" as hex text");
        }
    }
    return found;
}

// A tag is listed for its name, unless its value is blank, or for its value under any name. So a
// city overwritten with spaces passes, while a coordinate copied into a comment does not.
QStringList locationTags(const QJsonObject &tags)
{
    QStringList found;
    const QStringList texts = valueTexts();
    for (auto t = tags.constBegin(); t != tags.constEnd(); ++t) {
        const QString value = t.value().toVariant().toString();
        const bool byName
            = kLocationName.match(tagName(t.key())).hasMatch() && !isBlankValue(t.value());
        const bool byValue = std::any_of(
            texts.cbegin(), texts.cend(), [&](const QString &v) { return value.contains(v); });
        if (byName || byValue)
            found << t.key() + QLatin1Char('=') + value.left(80);
    }
    return found;
}

QStringList judge(
    const QString &path, const QByteArray &arrived, const Photo &photo, const QString &scratch)
{
    QStringList wrong;
    const QByteArray original = LocationPhotos::readFile(path);
    // Location is blanked in place, so the size must stay the same; judgeSpans also reads both
    // arrays by the same index.
    if (arrived.size() != original.size())
        return {QStringLiteral("%1 bytes arrived, the file has %2")
                    .arg(arrived.size())
                    .arg(original.size())};
    const QString arrivedPath
        = QDir(scratch).filePath(QStringLiteral("arrived.") + QFileInfo(path).suffix());
    if (!LocationPhotos::writeFile(arrivedPath, arrived))
        return {QStringLiteral("cannot write %1").arg(arrivedPath)};
    if (photo.exact)
        judgeSpans(original, arrived, photo, &wrong);
    for (const QString &found : locationBytes(arrived))
        wrong << QStringLiteral("the bytes sent hold ") + found;

    QJsonObject before = Exiftool::tags(path);
    QJsonObject after = Exiftool::tags(arrivedPath);
    // exiftool's digest of the IPTC bytes, which change when a place name is blanked.
    before.remove(QStringLiteral("File:CurrentIPTCDigest"));
    after.remove(QStringLiteral("File:CurrentIPTCDigest"));
    judgeTags(arrivedPath, after, scratch, 0, &wrong);
    // Guards against a test that proves nothing: if exiftool finds no location even in the file
    // sent, finding none in what arrived says little. Photos with exact spans or tags expected to
    // go are checked by those instead.
    if (photo.located && locationTags(before).isEmpty() && photo.goneWith.isEmpty() && !photo.exact)
        wrong << QStringLiteral("exiftool reads no location in the file itself");
    // Location tags are meant to vanish, so they are taken out before the comparison. keys()
    // returns a copy of the list, which makes removing inside the loop possible.
    for (const QString &key : before.keys()) {
        if (!locationTags(QJsonObject {{key, before.value(key)}}).isEmpty())
            before.remove(key);
    }
    // Keys of both sides, so that added tags are seen as well as lost ones; a key missing on one
    // side gives an undefined value, which differs from a real one. Location left in what arrived
    // is skipped here because judgeTags has already listed it.
    for (const QString &key : before.keys() + after.keys()) {
        // What went with a replaced chunk is gone; it never turns into something else.
        if (before.value(key) == after.value(key)
            || (goesWith(key, photo.goneWith) && !after.contains(key))
            || !locationTags(QJsonObject {{key, after.value(key)}}).isEmpty())
            continue;
        // A blanked place name ends here: its key was removed from `before` but is still in
        // `after`, holding only spaces or zeros.
        if (isBlankValue(after.value(key)) && kLocationName.match(tagName(key)).hasMatch())
            continue;
        wrong << QStringLiteral("%1: %2 -> %3")
                     .arg(key, before.value(key).toVariant().toString().left(80),
                         after.value(key).toVariant().toString().left(80));
    }
    // Checked for being empty first, since two pictures that both fail to decode would have equal
    // hashes.
    const QByteArray pixels = Exiftool::pixels(path);
    if (pixels.isEmpty())
        wrong << QStringLiteral("no pixels decoded from the file");
    else if (QCryptographicHash::hash(Exiftool::pixels(arrivedPath), QCryptographicHash::Sha256)
        != QCryptographicHash::hash(pixels, QCryptographicHash::Sha256))
        wrong << QStringLiteral("the pixels differ");
    return wrong;
}

} // namespace LocationJudge
