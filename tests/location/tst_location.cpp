// A photo's location leaves what is sent and nothing else does: photos made with exiftool,
// uploaded by quorbel-upload and by the window to the loopback relay, and what arrived read
// back with exiftool.
#include "support/cliprocess.h"
#include "support/exiftool.h"
#include "support/relayprocess.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

#include <zlib.h>

using namespace WindowDriver;

namespace {

const QString kRemovedTip = QStringLiteral("已去除拍摄位置");
const QString kPreviewLine = QStringLiteral("含拍摄位置，上传时去除");
constexpr int kPreviewTimeoutMs = 20000;

const QStringList kGps {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
    "-GPSLongitudeRef=E", "-GPSAltitude=35", "-GPSAltitudeRef=0", "-GPSTimeStamp=10:00:00"};
const QStringList kCamera {"-Make=Quorbel", "-Model=Test Camera One",
    "-DateTimeOriginal=2024:05:01 10:00:00", "-Orientation=6", "-Artist=Tester"};
const QStringList kXmpGps {
    "-XMP-exif:GPSLatitude=48.8584", "-XMP-exif:GPSLongitude=2.2945", "-XMP-dc:Title=Quorbel test"};

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The photos of the table: made by the test from a drawing of its own.
void addPhotoColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("convertOptions");
    QTest::addColumn<QStringList>("tagging"); // exiftool's arguments
    // A compressed XMP packet with a location is added, which goes whole.
    QTest::addColumn<bool>("xmpWhole");
}

void addPhotoRows()
{
    QTest::addRow("jpeg, little-endian EXIF and XMP")
        << "ii.jpg" << QStringList()
        << (kGps + kCamera + kXmpGps + QStringList {"-ExifByteOrder=II"}) << false;
    QTest::addRow("jpeg, big-endian EXIF")
        << "mm.jpg" << QStringList() << (kGps + kCamera + QStringList {"-ExifByteOrder=MM"})
        << false;
    QTest::addRow("png, eXIf and XMP")
        << "shot.png" << QStringList() << (kGps + kCamera + kXmpGps) << false;
    QTest::addRow("png, compressed XMP")
        << "zipped.png" << QStringList() << (kGps + kCamera) << true;
    QTest::addRow("webp, EXIF and XMP")
        << "shot.webp" << QStringList() << (kGps + kCamera + kXmpGps) << false;
    QTest::addRow("tiff, little-endian, with XMP")
        << "ii.tif" << QStringList {"-endian", "LSB"} << (kGps + kCamera + kXmpGps) << false;
    QTest::addRow("tiff, big-endian")
        << "mm.tif" << QStringList {"-endian", "MSB"} << (kGps + kCamera) << false;
}

// A JPEG whose GPS pointer leads back to the IFD that holds it: blanking it would take the
// camera's tags along.
QByteArray selfPointingGpsJpeg()
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\x01\0", 2); // one entry
    tiff += QByteArray("\x25\x88\x04\0\x01\0\0\0\x08\0\0\0", 12); // GPSInfo -> offset 8
    tiff += QByteArray(4, '\0');
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray jpeg("\xff\xd8\xff\xe1", 4);
    jpeg += char((exif.size() + 2) >> 8);
    jpeg += char((exif.size() + 2) & 0xff);
    return jpeg + exif + QByteArray("\xff\xd9", 2);
}

// An iTXt chunk holding `xmp` compressed (exiftool writes XMP uncompressed), put before IEND.
QByteArray withCompressedXmp(const QByteArray &png, const QByteArray &xmp)
{
    const QByteArray data = QByteArray("XML:com.adobe.xmp\0\x01\0\0\0", 22)
        + qCompress(xmp).mid(4); // qCompress puts the length before the zlib stream
    QByteArray chunk = QByteArray("iTXt") + data;
    const uLong crc
        = crc32(0L, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size()));
    QByteArray framed;
    QDataStream out(&framed, QIODevice::WriteOnly);
    out << quint32(data.size());
    out.writeRawData(chunk.constData(), chunk.size());
    out << quint32(crc);
    const int iend = png.lastIndexOf("IEND") - 4;
    return png.left(iend) + framed + png.mid(iend);
}

const QByteArray kXmpPacket
    = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/' exif:GPSLatitude='48,51.504N'>\n"
      "<exif:GPSLongitude>2,17.670E</exif:GPSLongitude>\n"
      "<dc:format>image/png</dc:format>\n"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";

} // namespace

class TestLocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cliRemovesTheLocation_data() { addPhotoColumns(), addPhotoRows(); }
    void cliRemovesTheLocation();
    void cliSendsAsItIs_data();
    void cliSendsAsItIs();
    void cliRefusesAnUnremovableLocation();
    void windowRemovesTheLocation_data() { addPhotoColumns(), addPhotoRows(); }
    void windowRemovesTheLocation();
    void windowRefusesAnUnremovableLocation();
    void previewSaysSo_data();
    void previewSaysSo();

private:
    QString makePhoto(const QString &name, const QStringList &convertOptions,
        const QStringList &tagging, bool compressedXmp = false);
    // Checks that `arrived` is `original` without its location and nothing else changed.
    void checkArrived(const QString &original, const QByteArray &arrived, bool xmpWhole);
    QJsonObject uploadWithCli(const QStringList &arguments);

    WindowFixture fixture;
    RelayProcess relay;
    MabrexPic *window = nullptr;
};

QString TestLocation::makePhoto(const QString &name, const QStringList &convertOptions,
    const QStringList &tagging, bool compressedXmp)
{
    const QString path = fixture.filePath(name);
    QFile::remove(path);
    if (!Exiftool::drawPhoto(path, convertOptions))
        return QString();
    if (!tagging.isEmpty()
        && Exiftool::run(
            QStringList {"-q", "-q", "-overwrite_original", "-n"} + tagging + QStringList {path})
               .isNull())
        return QString();
    if (compressedXmp) {
        if (fixture.writeFile(name, withCompressedXmp(contentOf(path), kXmpPacket)).isEmpty())
            return QString();
    }
    return path;
}

void TestLocation::checkArrived(const QString &original, const QByteArray &arrived, bool xmpWhole)
{
    const QString arrivedPath
        = fixture.writeFile(QStringLiteral("arrived.") + QFileInfo(original).suffix(), arrived);
    QVERIFY(!arrivedPath.isEmpty());

    QCOMPARE(qint64(arrived.size()), QFileInfo(original).size());
    QJsonObject before = Exiftool::tags(original);
    const QJsonObject after = Exiftool::tags(arrivedPath);
    QVERIFY2(!Exiftool::locationTags(before).isEmpty() || xmpWhole,
        "the photo was made with a location");
    QVERIFY2(Exiftool::locationTags(after).isEmpty(),
        qPrintable(Exiftool::locationTags(after).join(' ')));
    for (const QString &key : before.keys()) {
        if (key.contains(QLatin1String("GPS"), Qt::CaseInsensitive)
            || (xmpWhole && key.startsWith(QLatin1String("XMP-"))))
            before.remove(key);
    }
    QStringList differ;
    for (const QString &key : (before.keys() + after.keys())) {
        if (before.value(key) != after.value(key))
            differ << key + QLatin1Char('=') + before.value(key).toVariant().toString()
                    + QStringLiteral(" -> ") + after.value(key).toVariant().toString();
    }
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QStringLiteral("; "))));
    const QByteArray pixels = Exiftool::pixels(original);
    QVERIFY(!pixels.isEmpty());
    QCOMPARE(sha256(Exiftool::pixels(arrivedPath)), sha256(pixels));
}

QJsonObject TestLocation::uploadWithCli(const QStringList &arguments)
{
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    if (!cli.run(QStringList {"--quiet", "--format", "json"} + arguments) || cli.exitCode() != 0
        || cli.outLines().size() != 1) {
        qWarning("quorbel-upload: %s", cli.err().constData());
        return QJsonObject();
    }
    return QJsonDocument::fromJson(cli.outLines().first().toUtf8()).object();
}

void TestLocation::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(),
        "exiftool (libimage-exiftool-perl, scripts/setup)");
    QVERIFY(fixture.setUp());
    QVERIFY(relay.start());
}

void TestLocation::cleanup()
{
    QVERIFY(fixture.closeWindow());
    window = nullptr;
}

void TestLocation::cliRemovesTheLocation()
{
    QFETCH(QString, name);
    QFETCH(QStringList, convertOptions);
    QFETCH(QStringList, tagging);
    QFETCH(bool, xmpWhole);
    const QString path = makePhoto(name, convertOptions, tagging, xmpWhole);
    QVERIFY(!path.isEmpty());
    if (xmpWhole) // exiftool reads the packet: a check of the photo, not of us
        QVERIFY(Exiftool::tags(path).contains(QStringLiteral("XMP-dc:Format")));
    const QByteArray onDisk = sha256(contentOf(path));

    const QJsonObject line = uploadWithCli({path});
    QCOMPARE(line.value(QStringLiteral("location_removed")), QJsonValue(true));
    const QByteArray arrived = relay.fetch(line.value(QStringLiteral("link")).toString());
    QVERIFY(!arrived.isEmpty());
    checkArrived(path, arrived, xmpWhole);
    QCOMPARE(sha256(contentOf(path)), onDisk); // the file itself is never changed
}

void TestLocation::cliSendsAsItIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tagging");
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("jpeg without a location") << "plain.jpg" << kCamera << QStringList();
    QTest::addRow("png without a location") << "plain.png" << kCamera << QStringList();
    QTest::addRow("tiff without metadata") << "plain.tif" << QStringList() << QStringList();
    QTest::addRow("--keep-location, jpeg")
        << "kept.jpg" << (kGps + kCamera + kXmpGps) << QStringList {"--keep-location"};
    QTest::addRow("--keep-location, png")
        << "kept.png" << (kGps + kXmpGps) << QStringList {"--keep-location"};
}

void TestLocation::cliSendsAsItIs()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tagging);
    QFETCH(QStringList, arguments);
    const QString path = makePhoto(name, QStringList(), tagging);
    QVERIFY(!path.isEmpty());

    const QJsonObject line = uploadWithCli(arguments + QStringList {path});
    QVERIFY(line.contains(QStringLiteral("link")));
    QVERIFY(!line.contains(QStringLiteral("location_removed")));
    QCOMPARE(sha256(relay.fetch(line.value(QStringLiteral("link")).toString())),
        sha256(contentOf(path)));
}

void TestLocation::cliRefusesAnUnremovableLocation()
{
    const QString path = fixture.writeFile(QStringLiteral("loop.jpg"), selfPointingGpsJpeg());
    QVERIFY(!path.isEmpty());
    const int requestsBefore = relay.requests().size();

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run({"--quiet", "--format", "json", path}));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.errLines(),
        QStringList {QStringLiteral("quorbel-upload: %1: cannot remove the location").arg(path)});
    QCOMPARE(QJsonDocument::fromJson(cli.outLines().value(0).toUtf8())
                 .object()
                 .value(QStringLiteral("error"))
                 .toString(),
        QStringLiteral("cannot remove the location"));
    QCOMPARE(relay.requests().size(), requestsBefore); // nothing was sent

    // Kept, it goes as it is.
    const QJsonObject kept = uploadWithCli({"--keep-location", path});
    QCOMPARE(sha256(relay.fetch(kept.value(QStringLiteral("link")).toString())),
        sha256(contentOf(path)));
}

void TestLocation::windowRemovesTheLocation()
{
    QFETCH(QString, name);
    QFETCH(QStringList, convertOptions);
    QFETCH(QStringList, tagging);
    QFETCH(bool, xmpWhole);
    const QString path = makePhoto(name, convertOptions, tagging, xmpWhole);
    QVERIFY(!path.isEmpty());

    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    window->addImageFiles(fileUrls({path}));
    QCOMPARE(table(*window)->rowCount(), 1);
    QStringList trace;
    {
        TraceCapture capture;
        QVERIFY(runBatch(*window));
        trace = capture.lines();
    }
    QCOMPARE(statuses(*window), QStringList {QStringLiteral("上传成功")});
    QCOMPARE(table(*window)->item(0, 6)->toolTip(), kRemovedTip);
    QVERIFY2(std::any_of(trace.cbegin(), trace.cend(),
                 [&](const QString &l) {
                     return l.startsWith(QStringLiteral("已去除拍摄位置: ") + path);
                 }),
        qPrintable(trace.join('\n')));
    const QByteArray arrived = relay.fetch(cell(*window, 0, 4));
    QVERIFY(!arrived.isEmpty());
    checkArrived(path, arrived, xmpWhole);
}

void TestLocation::windowRefusesAnUnremovableLocation()
{
    const QString path
        = fixture.writeFile(QStringLiteral("loop-window.jpg"), selfPointingGpsJpeg());
    QVERIFY(!path.isEmpty());
    const int requestsBefore = relay.requests().size();

    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    window->addImageFiles(fileUrls({path}));
    QVERIFY(runBatch(*window));
    QCOMPARE(statuses(*window), QStringList {QStringLiteral("上传失败")});
    QCOMPARE(table(*window)->item(0, 6)->toolTip(), QStringLiteral("无法去除拍摄位置"));
    QCOMPARE(relay.requests().size(), requestsBefore);
}

void TestLocation::previewSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tagging");
    QTest::addColumn<bool>("located");
    QTest::addRow("jpeg with a location") << "near.jpg" << (kGps + kCamera) << true;
    QTest::addRow("png with an XMP location only") << "near.png" << kXmpGps << true;
    QTest::addRow("jpeg without one") << "nowhere.jpg" << kCamera << false;
}

void TestLocation::previewSaysSo()
{
    QFETCH(QString, name);
    QFETCH(QStringList, tagging);
    QFETCH(bool, located);
    const QString path = makePhoto(name, QStringList(), tagging);
    QVERIFY(!path.isEmpty());

    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->addImageFiles(fileUrls({path}));
    hoverCell(*window, 0, 1);
    QTRY_VERIFY2_WITH_TIMEOUT(QToolTip::text().contains(QLatin1String("<img")),
        "the preview's picture is shown", kPreviewTimeoutMs);
    const QString tip = QToolTip::text();
    QCOMPARE(tip.contains(kPreviewLine), located);
    if (located) // under the picture and the name
        QVERIFY(tip.indexOf(kPreviewLine) > tip.indexOf(name));
}

QUORBEL_TEST_MAIN(TestLocation)
#include "tst_location.moc"
