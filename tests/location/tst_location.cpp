// A photo's location leaves what is sent and nothing else does: photos made by
// the programs that write them in the wild and files assembled for what phones,
// cameras and drones write, uploaded by quorbel-upload and by the window to the
// loopback relay, and what arrived judged by exiftool and byte by byte. Where
// the walk cannot be sure, nothing is sent.
#include "location/locationscrubber.h"
#include "support/cliprocess.h"
#include "support/exiftool.h"
#include "support/locationjudge.h"
#include "support/locationphotos.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

using namespace WindowDriver;
using LocationPhotos::Photo;

// Photo travels through QTest::addColumn and QFETCH, which keep values in a QVariant, so the type
// has to be known to the meta-type system before the tests that use it.
Q_DECLARE_METATYPE(LocationPhotos::Photo)

namespace {

// These are the exact words the user sees. The two tips and kCannotRemove are compared whole and
// kPreviewLine is searched for inside a longer tooltip, so a change of wording in the program has
// to be made here too.
const QString kRemovedTip = QStringLiteral("已去除拍摄位置");
const QString kRefusedTip = QStringLiteral("无法去除拍摄位置");
const QString kPreviewLine = QStringLiteral("含拍摄位置，上传时去除");
const QString kCannotRemove = QStringLiteral("cannot remove the location");
constexpr int kPreviewTimeoutMs = 20000;

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A JPEG whose GPS pointer leads back to the IFD that holds it: blanking it
// would take the camera's tags along.
QByteArray selfPointingGpsJpeg()
{
    // A little-endian TIFF header whose first IFD starts at offset 8, right behind these 8 bytes.
    // The lengths are given explicitly because the data holds NUL bytes, where a plain C string
    // would end.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2); // one entry
    // One 12-byte entry: tag 0x8825, type 4 (LONG), count 1, value 8. Offset 8 is where this very
    // IFD begins, so following the pointer leads back to the entry that holds it.
    tiff += QByteArray("\x25\x88\x04\0\x01\0\0\0\x08\0\0\0",
        12); // GPSInfo -> offset 8
    // The next-IFD offset is zero, so the chain ends here and the loop through the GPS pointer is
    // the only odd thing in the structure.
    tiff += QByteArray(4, '\0');
    return LocationPhotos::withSegments(QByteArray("\xff\xd8\xff\xd9", 4),
        {LocationPhotos::jpegSegment(0xe1, QByteArray("Exif\0\0", 6) + tiff)});
}

// The location sits in an attribute near the start of the packet, so whatever is appended behind
// it leaves the location within the first few hundred bytes.
QByteArray xmpWithLocation()
{
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
           "exif:GPSLatitude='48,51.504N'/></rdf:RDF></x:xmpmeta>";
}

// The first two bytes are a valid zlib header, so inflating fails in the data and not at the
// header. The space (0x20) announces a stored block, whose length would be 0x6874 ("th") with
// 0x7369 ("is") as its complement; the two do not match.
QByteArray notZlib()
{
    return QByteArray("\x78\x9c this is no deflate stream, only bytes", 40);
}

} // namespace

// Both clients upload to one loopback relay, which keeps what it received so that a test can fetch
// it by link and compare. The relay and the photos are made once in initTestCase and shared by the
// rows, so tests count requests relative to an earlier number and leave the made photos unchanged.
// The window is opened by the test that needs it and closed in cleanup.
class TestLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cliRemovesTheLocation_data() { addPhotoRows(); }
    void cliRemovesTheLocation();
    void windowRemovesTheLocation_data() { addPhotoRows(); }
    void windowRemovesTheLocation();
    void cliSendsAsItIs_data();
    void cliSendsAsItIs();
    void cannotBeSure_data();
    void cannotBeSure();
    void resentBodyIsPatchedAgain();
    void walksTheFileItSends();
    void previewSaysSo_data();
    void previewSaysSo();

private:
    void addPhotoRows();
    // Also used for files a test writes itself, such as self-pointing.jpg, which land beside the
    // made photos.
    QString photoPath(const QString &name) const { return QDir(photosDir).filePath(name); }
    QJsonObject uploadWithCli(RelayProcess &to, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment());
    QString uploadWithWindow(const QString &path, QStringList *trace);
    void checkArrived(const Photo &photo, const QString &path, const QByteArray &arrived);

    WindowFixture fixture;
    RelayProcess relay;
    QString photosDir;
    QString scratchDir;
    QVector<Photo> photos;
    MabrexPic *window = nullptr;
};

void TestLocation::initTestCase()
{
    // Checked before anything is made, so that a missing program is reported by name. A failure in
    // initTestCase keeps the test functions from running.
    for (const char *program : {"exiftool", "convert", "vips", "exiv2", "img2webp", "webpmux"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(),
            qPrintable(QStringLiteral("%1 (scripts/setup installs it)").arg(program)));
    QVERIFY(fixture.setUp());
    photosDir = fixture.filePath(QStringLiteral("photos"));
    scratchDir = fixture.filePath(QStringLiteral("scratch"));
    QVERIFY(QDir().mkpath(photosDir) && QDir().mkpath(scratchDir));
    // Made once for every test of the run: the large ones take seconds.
    QVERIFY(LocationPhotos::makeAll(photosDir, &photos));
    QVERIFY(relay.start());
}

// Runs after each row, also when a check has ended the test early, so the next row starts without
// the last one's window. It runs after the command-line tests too, where no window was opened.
void TestLocation::cleanup()
{
    QVERIFY(fixture.closeWindow());
    window = nullptr;
}

// Serves as the data function of both the command-line and the window test, so the two cover the
// same photos. It relies on initTestCase having filled the list, which Qt Test runs before the
// data functions.
void TestLocation::addPhotoRows()
{
    QTest::addColumn<Photo>("photo");
    for (const Photo &p : qAsConst(photos))
        QTest::addRow("%s (%s)", qPrintable(p.name), qPrintable(p.madeBy)) << p;
}

// Returns the JSON object of the last output line, or an empty object when the run failed or
// exited with anything but 0. Callers therefore check for a key before they use the link.
QJsonObject TestLocation::uploadWithCli(
    RelayProcess &to, const QStringList &arguments, const QProcessEnvironment &environment)
{
    CliProcess cli;
    // An environment passed in replaces the default completely, including the relay's port, so a
    // caller that passes one has to build it for the same relay.
    cli.setEnvironment(environment.isEmpty() ? CliProcess::environment(to.port()) : environment);
    if (!cli.run(QStringList {"--quiet", "--format", "json"} + arguments) || cli.exitCode() != 0) {
        qWarning("quorbel-upload: %s", cli.err().constData());
        return QJsonObject();
    }
    // With several files the last line belongs to the last argument. With no output the index is
    // -1, for which value() gives an empty string and the result is an empty object.
    return QJsonDocument::fromJson(cli.outLines().value(cli.outLines().size() - 1).toUtf8())
        .object();
}

// The link the window's row got, after a batch of the one file.
QString TestLocation::uploadWithWindow(const QString &path, QStringList *trace)
{
    if (!fixture.openWindow())
        return QString();
    window = fixture.window();
    window->setRelay(relay.endpoint());
    window->addImageFiles(fileUrls({path}));
    // Has to exist before the batch starts, as the lines of interest are written while it runs.
    TraceCapture capture;
    const bool ran = runBatch(*window);
    *trace = capture.lines();
    // The trace has already been handed over here, so a failed batch can still be explained by the
    // caller. An empty link means failure.
    if (!ran || table(*window)->rowCount() != 1)
        return QString();
    return cell(*window, 0, 4);
}

// A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
// goes on with its next line.
void TestLocation::checkArrived(const Photo &photo, const QString &path, const QByteArray &arrived)
{
    QVERIFY2(!arrived.isEmpty(), "the relay stored what was sent");
    const QStringList wrong = LocationJudge::judge(path, arrived, photo, scratchDir);
    QVERIFY2(wrong.isEmpty(), qPrintable(photo.madeBy + QStringLiteral(": ") + wrong.join("; ")));
}

void TestLocation::cliRemovesTheLocation()
{
    QFETCH(Photo, photo);
    const QString path = photoPath(photo.name);
    const QByteArray onDisk = sha256(LocationPhotos::readFile(path));

    const QJsonObject line = uploadWithCli(relay, {path});
    QVERIFY2(line.contains(QStringLiteral("link")), "quorbel-upload uploaded the photo");
    QCOMPARE(line.value(QStringLiteral("location_removed")).toBool(), photo.located);
    // toBool() also gives false for a key that is missing. This second check demands that the key
    // is absent for a photo without a location, so "location_removed": false would not pass.
    QCOMPARE(line.contains(QStringLiteral("location_removed")), photo.located);
    checkArrived(photo, path, relay.fetch(line.value(QStringLiteral("link")).toString()));
    QCOMPARE(sha256(LocationPhotos::readFile(path)),
        onDisk); // the file itself is never changed
}

void TestLocation::windowRemovesTheLocation()
{
    QFETCH(Photo, photo);
    const QString path = photoPath(photo.name);
    const QByteArray onDisk = sha256(LocationPhotos::readFile(path));

    QStringList trace;
    const QString link = uploadWithWindow(path, &trace);
    QCOMPARE(statuses(*window), QStringList {QStringLiteral("上传成功")});
    // Compared with photo.located in both directions: a photo without a location must not carry
    // the tip, just as one with a location must.
    QCOMPARE(table(*window)->item(0, 6)->toolTip() == kRemovedTip, photo.located);
    const bool traced = std::any_of(trace.cbegin(), trace.cend(),
        [&](const QString &l) { return l.startsWith(QStringLiteral("已去除拍摄位置: ") + path); });
    // The trace line has to name this file, and must be missing when there was nothing to remove.
    QVERIFY2(traced == photo.located, qPrintable(trace.join('\n')));
    checkArrived(photo, path, relay.fetch(link));
    QCOMPARE(sha256(LocationPhotos::readFile(path)), onDisk);
}

void TestLocation::cliSendsAsItIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("jpeg, kept") << "exiftool.jpg";
    QTest::addRow("png with compressed XMP, kept") << "zipped.png";
    QTest::addRow("animated webp, kept") << "animated.webp";
    QTest::addRow("a structure the walk refuses, kept") << "self-pointing.jpg";
}

// --keep-location sends any file as it is.
void TestLocation::cliSendsAsItIs()
{
    QFETCH(QString, name);
    const QString path = photoPath(name);
    // This file is not one of the made photos, so it is written before the upload.
    if (name == QLatin1String("self-pointing.jpg"))
        QVERIFY(LocationPhotos::writeFile(path, selfPointingGpsJpeg()));

    const QJsonObject line = uploadWithCli(relay, {"--keep-location", path});
    QVERIFY(line.contains(QStringLiteral("link")));
    // Holds for the photos with a location as well: nothing was removed, so nothing is reported.
    QVERIFY(!line.contains(QStringLiteral("location_removed")));
    QCOMPARE(sha256(relay.fetch(line.value(QStringLiteral("link")).toString())),
        sha256(LocationPhotos::readFile(path)));
}

// The rows start from photos that initTestCase made and damage copies of their bytes in memory;
// the files they were read from stay as they are.
void TestLocation::cannotBeSure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: made by a function of its own
    const QString dir = photosDir;
    const QByteArray png = LocationPhotos::plainPng(dir);
    const QByteArray gpsJpeg = LocationPhotos::readFile(photoPath("gps.jpg"));
    const QByteArray webp = LocationPhotos::readFile(photoPath("animated.webp"));
    using LocationPhotos::pngChunk;
    using LocationPhotos::withChunk;

    QTest::addRow("GPS pointing back at its IFD") << "self-pointing.jpg" << selfPointingGpsJpeg();
    QTest::addRow("GPS value inside the XMP's GPS attribute") << "shared.tif" << QByteArray();
    // The 19 bytes are the 17 of the keyword, its closing NUL and the compression method 0. The
    // compressed text follows directly.
    QTest::addRow("zTXt XMP that does not inflate")
        << "broken-ztxt.png"
        << withChunk(png, pngChunk("zTXt", QByteArray("XML:com.adobe.xmp\0\0", 19) + notZlib()));
    // The 22 bytes are the 17 of the keyword, its NUL, compression flag 1, method 0, and the NULs
    // that end an empty language tag and an empty translated keyword.
    QTest::addRow("compressed iTXt XMP that does not inflate")
        << "broken-itxt.png"
        << withChunk(
               png, pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\x01\0\0\0", 22) + notZlib()));
    // The 23 bytes are the 21 of the keyword, its NUL and the compression method 0.
    QTest::addRow("EXIF raw profile that does not inflate")
        << "broken-profile.png"
        << withChunk(
               png, pngChunk("zTXt", QByteArray("Raw profile type exif\0\0", 23) + notZlib()));
    // Cut inside the GPS values: the APP1's length runs past the end of the file.
    QTest::addRow("JPEG EXIF cut short")
        << "cut.jpg" << gpsJpeg.left(gpsJpeg.indexOf(QByteArray("\x30\0\0\0\x01\0\0\0", 8)) + 4);
    QTest::addRow("PNG eXIf cut short") << "cut.png" << [&] {
        const QByteArray whole
            = withChunk(png, pngChunk("eXIf", LocationPhotos::readFile(photoPath("exif.bin"))));
        // Keeps the four bytes of the chunk's name and at most 56 after them, while the length
        // field in front of the name still states the full size.
        return whole.left(whole.indexOf("eXIf") + 60);
    }();
    // Only the tail is cut off; the sizes written in the headers still count the missing 10 bytes.
    QTest::addRow("WebP EXIF chunk past the end") << "cut.webp" << webp.left(webp.size() - 10);
    // The bounds on what a hostile file may cost, each spent.
    const QByteArray gpsChunk = pngChunk("eXIf", LocationPhotos::readFile(photoPath("exif.bin")));
    // The empty chunks use up the whole allowance, and the eXIf chunk with the location comes
    // behind them. A walk that gave up at the bound and sent the file anyway would let the
    // location through.
    QTest::addRow("more chunk headers than the walk visits")
        << "many-chunks.png"
        << withChunk(png,
               pngChunk("quOr", QByteArray()).repeated(int(LocationScrubber::kMaxHeaders))
                   + gpsChunk,
               true);
    // The spaces alone fill the metadata bound, so the packet in front of them takes the inflated
    // size past it, while the file stays small. qCompress puts a 4-byte length before the zlib
    // stream; mid(4) drops it, as a PNG chunk holds the bare stream.
    QTest::addRow("XMP inflating past the metadata bound")
        << "bomb.png"
        << withChunk(png,
               pngChunk("zTXt",
                   QByteArray("XML:com.adobe.xmp\0\0", 19)
                       + qCompress(xmpWithLocation()
                           + QByteArray(int(LocationScrubber::kMaxMetadataBytes), ' '))
                             .mid(4)));
    QTest::addRow("thumbnails nested deeper than the walk goes")
        << "nested.jpg" << LocationPhotos::nestedThumbnails(dir, LocationScrubber::kMaxDepth + 1);
}

// Nothing is sent, by the command line or by the window, and each says why.
void TestLocation::cannotBeSure()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // Rows with bytes are written under the photos directory below; a row without them has its
    // file made by sharedBytesTiff, and an empty path from that fails the test.
    const QString path
        = bytes.isEmpty() ? LocationPhotos::sharedBytesTiff(photosDir, name) : photoPath(name);
    QVERIFY(!path.isEmpty());
    if (!bytes.isEmpty())
        QVERIFY(LocationPhotos::writeFile(path, bytes));
    // The relay has served earlier tests, so its count is compared with this number and not with
    // zero. It is taken before both uploads, and the check at the end covers the two together.
    const int requestsBefore = relay.requests().size();

    // Run directly and not through uploadWithCli, which drops the output of a run that exits with
    // an error; here the exit code and both streams are what is checked.
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run({"--quiet", "--format", "json", path}));
    // The whole of the error output is compared, so any further line fails the test as well.
    QCOMPARE(cli.errLines(),
        QStringList {QStringLiteral("quorbel-upload: %1: %2").arg(path, kCannotRemove)});
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(QJsonDocument::fromJson(cli.outLines().value(0).toUtf8())
                 .object()
                 .value(QStringLiteral("error"))
                 .toString(),
        kCannotRemove);

    QStringList trace;
    uploadWithWindow(path, &trace);
    QCOMPARE(statuses(*window), QStringList {QStringLiteral("上传失败")});
    QCOMPARE(table(*window)->item(0, 6)->toolTip(), kRefusedTip);
    QCOMPARE(relay.requests().size(), requestsBefore); // nothing was sent
}

// curl sends a body again on a fresh connection when a reused one dies under
// it; the bytes sent the second time are patched where the file's are, from the
// start.
void TestLocation::resentBodyIsPatchedAgain()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("dropreused");
    // A relay of its own, so that the others keep one that answers properly and the requests
    // counted below are only this test's.
    RelayProcess dropping(options);
    QVERIFY(dropping.start());
    const Photo photo = *std::find_if(photos.cbegin(), photos.cend(),
        [](const Photo &p) { return p.name == QLatin1String("gps.jpg"); });
    const QString first = photoPath(QStringLiteral("pillow-plain.png"));
    const QString path = photoPath(photo.name);

    // The first upload leaves the connection open; the second goes on it and is
    // dropped.
    const QJsonObject line = uploadWithCli(dropping, {first, path});
    QCOMPARE(line.value(QStringLiteral("file")).toString(), path);
    QCOMPARE(line.value(QStringLiteral("location_removed")), QJsonValue(true));
    const QList<QJsonObject> requests = dropping.requests();
    // The plain PNG, the photo on the reused connection, and the photo again on a fresh one. With
    // two requests nothing would have been resent and the test would prove nothing.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(1).value(QStringLiteral("status")).toInt(),
        0); // dropped, unanswered
    // Were the second body sent from the file unpatched, the location would show up here, although
    // the client reported it as removed.
    checkArrived(photo, path, dropping.fetch(line.value(QStringLiteral("link")).toString()));
}

// Another file renamed over the name between the client's two opens: the
// location is looked for in the file that is sent, not in the one the name now
// leads to.
void TestLocation::walksTheFileItSends()
{
    const Photo photo = *std::find_if(photos.cbegin(), photos.cend(),
        [](const Photo &p) { return p.name == QLatin1String("gps.jpg"); });
    const QString path = fixture.filePath(QStringLiteral("saved-over.jpg"));
    // QFile::copy does not overwrite, so a file left under this name would make it fail.
    QFile::remove(path);
    QVERIFY(QFile::copy(photoPath(photo.name), path));
    // The replacement has no location. A client that looked for one in this file while sending the
    // first would find nothing to remove and send the location along.
    QVERIFY(LocationPhotos::writeFile(path + ".next", LocationPhotos::plainJpeg(photosDir)));

    QProcessEnvironment environment = CliProcess::environment(relay.port());
    // The preloaded library does the rename inside the client's process, between its two opens, a
    // moment the test could not hit reliably from outside.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUORBEL_RENAME_OVER));
    // The sanitizers' runtime must come first otherwise.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":verify_asan_link_order=0"));
    const QJsonObject line = uploadWithCli(relay, {path}, environment);
    // Shows that the rename did take place; without it the checks below would pass on an ordinary
    // upload.
    QVERIFY2(!QFile::exists(path + ".next"), "the other file was renamed over the name");
    QCOMPARE(line.value(QStringLiteral("location_removed")), QJsonValue(true));
    // Judged against the original in the photos directory, because the name that was uploaded now
    // leads to the other file.
    checkArrived(
        photo, photoPath(photo.name), relay.fetch(line.value(QStringLiteral("link")).toString()));
}

void TestLocation::previewSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("located");
    QTest::addRow("jpeg with a location") << "exiftool.jpg" << true;
    QTest::addRow("png with a location") << "shot.png" << true;
    QTest::addRow("png without one") << "pillow-plain.png" << false;
}

void TestLocation::previewSaysSo()
{
    QFETCH(QString, name);
    QFETCH(bool, located);
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->addImageFiles(fileUrls({photoPath(name)}));
    hoverCell(*window, 0, 1);
    // The picture may arrive after the tooltip first appears, so the text is polled until it holds
    // an image and only then read.
    QTRY_VERIFY2_WITH_TIMEOUT(QToolTip::text().contains(QLatin1String("<img")),
        "the preview's picture is shown", kPreviewTimeoutMs);
    const QString tip = QToolTip::text();
    // The photo without a location is checked too: its preview must not carry the line.
    QCOMPARE(tip.contains(kPreviewLine), located);
    if (located) // under the picture and the name
        QVERIFY(tip.indexOf(kPreviewLine) > tip.indexOf(name));
}

QUORBEL_TEST_MAIN(TestLocation)
#include "tst_location.moc"
