// The picture in the tooltip of a row's name cell.
#include "support/imagebombs.h"
#include "support/showntooltip.h"
#include "support/testmain.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/imagepreview.h"
#include "ui/mabrexpic.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolTip>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace WindowDriver;

namespace {

constexpr int kDecodeTimeoutMs = 20000;
constexpr int kProbeTimeoutMs = 120000;
// What decoding nothing but headers may add to a process's peak.
constexpr long kHeaderOnlyKiB = 32 * 1024;

// Writes a picture whose header claims `size`, of the kind the row's name says.
bool writeBomb(const QString &path, const QString &kind, const QSize &size)
{
    if (kind == QLatin1String("png"))
        return ImageBombs::writePng(path, size);
    if (kind == QLatin1String("gif"))
        return ImageBombs::writeGif(path, size);
    if (kind == QLatin1String("jpeg"))
        return ImageBombs::writeJpeg(path, size);
    // An icon whose directory says 64x64 and whose picture is a PNG of `size`.
    const QString inner = path + QStringLiteral(".inner");
    QFile png(inner);
    if (!ImageBombs::writePng(inner, size) || !png.open(QIODevice::ReadOnly))
        return false;
    const QByteArray picture = png.readAll();
    png.remove();
    QByteArray icon("\0\0\1\0\1\0", 6);
    icon.append("\x40\x40\0\0\1\0\x20\0", 8);
    char field[4];
    qToLittleEndian(quint32(picture.size()), field);
    icon.append(field, 4);
    qToLittleEndian(quint32(6 + 16), field);
    icon.append(field, 4);
    icon.append(picture);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(icon) == icon.size();
}

struct Probe
{
    bool ran = false;
    long grownKiB = 0;
    QList<QSize> pictures;
    QString output;
};

// Decodes `files` at once in a process of its own, as the preview's threads do.
Probe probeDecoding(const QStringList &files)
{
    Probe probe;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Under AddressSanitizer freed memory would linger in its quarantine and count as peak.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS"))
                + QStringLiteral(":quarantine_size_mb=0"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(QUORBEL_PREVIEW_PROBE), files);
    if (!process.waitForFinished(kProbeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        probe.output = QStringLiteral("the probe did not finish");
        return probe;
    }
    probe.output = QString::fromUtf8(process.readAllStandardOutput());
    const QStringList lines = probe.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || lines.size() != files.size() + 1 || !lines[0].startsWith(QLatin1String("grown-kib ")))
        return probe;
    probe.grownKiB = lines[0].section(QLatin1Char(' '), 1).toLong(&probe.ran);
    for (const QString &line : lines.mid(1))
        probe.pictures << QSize(line.section(QLatin1Char('x'), 0, 0).toInt(),
            line.section(QLatin1Char('x'), 1).toInt());
    return probe;
}

// The picture a tooltip's text carries; null when it carries none.
QImage tooltipPicture()
{
    static const QRegularExpression image(
        QStringLiteral("<img src=\"data:image/(png|jpeg);base64,([A-Za-z0-9+/=]+)\""));
    const QRegularExpressionMatch match = image.match(QToolTip::text());
    if (!match.hasMatch())
        return QImage();
    return QImage::fromData(QByteArray::fromBase64(match.captured(2).toLatin1()));
}

bool tooltipHasPicture()
{
    return QToolTip::isVisible() && !tooltipPicture().isNull();
}

// A picture with a different colour in each corner, so a crop or a stretch shows.
QImage drawing(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pictureKeepsAspectWithin256_data();
    void pictureKeepsAspectWithin256();
    void noPictureShowsTheName_data();
    void noPictureShowsTheName();
    void pictureIsKeptForTheRow();
    void decodedOffTheGuiThread();
    void otherCellsShowNoPicture();
    void claimedSizeDecidesThePicture_data();
    void claimedSizeDecidesThePicture();
    void bombDecodingStaysSmall_data();
    void bombDecodingStaysSmall();
    void largeDecodingsOneAtATime();

private:
    QString addPicture(const QString &name, const QSize &size, const char *format);

    WindowFixture fixture;
    MabrexPic *window = nullptr;
};

QString TestPreview::addPicture(const QString &name, const QSize &size, const char *format)
{
    const QString path = fixture.filePath(name);
    if (!drawing(size).save(path, format))
        return QString();
    addImage(*window, path);
    return path;
}

void TestPreview::initTestCase()
{
    QVERIFY(fixture.setUp());
}

void TestPreview::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestPreview::cleanup()
{
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestPreview::pictureKeepsAspectWithin256_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    QTest::addRow("large jpeg, landscape") << "large.jpg" << QSize(4800, 3200) << QSize(256, 170);
    QTest::addRow("tall png") << "tall.png" << QSize(600, 1200) << QSize(128, 256);
    QTest::addRow("small one is not enlarged") << "small.png" << QSize(90, 40) << QSize(90, 40);
}

void TestPreview::pictureKeepsAspectWithin256()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    const QString path
        = addPicture(name, size, name.endsWith(QLatin1String(".jpg")) ? "JPEG" : "PNG");
    QVERIFY(!path.isEmpty());
    const int height = table(*window)->rowHeight(0);

    hoverCell(*window, 0, 1);
    QVERIFY2(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs), "no picture in the tooltip");
    const QImage picture = tooltipPicture();
    // The aspect kept to the pixel: the shorter side may round either way.
    QVERIFY2(qAbs(picture.width() - shown.width()) <= 1
            && qAbs(picture.height() - shown.height()) <= 1
            && qMax(picture.width(), picture.height()) == qMax(shown.width(), shown.height()),
        qPrintable(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
    shown = picture.size();
    // Not cropped: each corner keeps its colour.
    const QRgb corners[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    const QPoint at[] = {{1, 1}, {shown.width() - 2, 1}, {1, shown.height() - 2},
        {shown.width() - 2, shown.height() - 2}};
    for (int i = 0; i < 4; ++i) {
        const QRgb pixel = picture.pixel(at[i]);
        QVERIFY2(qAbs(qRed(pixel) - qRed(corners[i])) < 40
                && qAbs(qGreen(pixel) - qGreen(corners[i])) < 40
                && qAbs(qBlue(pixel) - qBlue(corners[i])) < 40,
            qPrintable(QStringLiteral("corner %1").arg(i)));
    }
    QVERIFY(shownToolTip().text.endsWith(QLatin1Char('\n') + name));
    // The row itself is as it was.
    QCOMPARE(table(*window)->rowHeight(0), height);
    QCOMPARE(cell(*window, 0, 1), name);
    QCOMPARE(cell(*window, 0, 2), path);
    QCOMPARE(cell(*window, 0, 6), QStringLiteral("未上传"));
}

void TestPreview::noPictureShowsTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("after"); // what becomes of the file once its row is added
    QTest::addRow("file gone") << "gone later.png"
                               << "remove";
    QTest::addRow("not decodable") << "junk.png"
                                   << "";
    // Nobody writes the pipe: reading it would wait for ever, and the window's close with it.
    QTest::addRow("replaced by a pipe") << "piped.png"
                                        << "pipe";
}

void TestPreview::noPictureShowsTheName()
{
    QFETCH(QString, name);
    QFETCH(QString, after);
    QVERIFY(!addPicture(QStringLiteral("control.png"), QSize(300, 300), "PNG").isEmpty());
    QFile file(fixture.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n this is no picture");
    file.close();
    addImage(*window, file.fileName());
    if (!after.isEmpty())
        QVERIFY(file.remove());
    if (after == QLatin1String("pipe"))
        QCOMPARE(mkfifo(QFile::encodeName(file.fileName()).constData(), 0600), 0);

    hoverCell(*window, 1, 1);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(shownToolTip().text, name);
    // By the time the larger control picture is ready, the small file has long been tried.
    hoverCell(*window, 0, 1);
    QVERIFY(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs));
    hoverCell(*window, 1, 1);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(shownToolTip().text, name);
    QVERIFY(tooltipPicture().isNull());
    QCOMPARE(table(*window)->rowCount(), 2);
}

void TestPreview::pictureIsKeptForTheRow()
{
    const QString path = addPicture(QStringLiteral("kept.png"), QSize(512, 512), "PNG");
    hoverCell(*window, 0, 1);
    QVERIFY(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs));
    hideToolTipAtOnce();
    QVERIFY(!QToolTip::isVisible());

    // Not read again: the row shows the picture it had, at once.
    QVERIFY(QFile::remove(path));
    hoverCell(*window, 0, 1);
    QVERIFY(tooltipHasPicture());
    QCOMPARE(tooltipPicture().size(), QSize(256, 256));
}

// A decoding held back until the test lets it go: while it waits, the window goes on
// answering and the tooltip shows the name; then the picture comes.
void TestPreview::decodedOffTheGuiThread()
{
    const QString path = addPicture(QStringLiteral("held.png"), QSize(1000, 500), "PNG");
    auto *preview = window->findChild<ImagePreview *>();
    QVERIFY(preview);
    // Shared with the decoding thread, which may outlive a failed check here.
    struct Hold
    {
        std::atomic_bool started {false};
        std::atomic_bool release {false};
        std::atomic_bool releasedInTime {false};
        std::atomic_bool finished {false};
        std::atomic<QThread *> decodedOn {nullptr};
    };
    const auto hold = std::make_shared<Hold>();
    preview->setDecoder([hold](const QString &file) {
        hold->decodedOn = QThread::currentThread();
        hold->started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!hold->release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hold->releasedInTime = hold->release.load();
        const QImage image = ImagePreview::decode(file);
        hold->finished = true;
        return image;
    });

    hoverCell(*window, 0, 1);
    const bool begun = QTest::qWaitFor([&] { return hold->started.load(); }, 10000);
    // The event loop runs while the decoding is held.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    const bool answered = QTest::qWaitFor([&] { return timerRan; }, 1000);
    const QString meanwhile = shownToolTip().text;
    hold->release = true;

    QVERIFY(begun);
    QVERIFY(answered);
    QVERIFY2(QTest::qWaitFor([&] { return hold->finished.load(); }, 15000),
        "the held decoding ends once released");
    QVERIFY2(hold->releasedInTime, "the window was blocked while the picture was decoded");
    QVERIFY(hold->decodedOn.load() != QThread::currentThread());
    QCOMPARE(meanwhile, QStringLiteral("held.png"));
    QVERIFY(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs));
    QCOMPARE(tooltipPicture().size(), QSize(256, 128));
    QVERIFY(QFile::exists(path));
}

void TestPreview::otherCellsShowNoPicture()
{
    addPicture(QStringLiteral("other.png"), QSize(400, 400), "PNG");
    for (int column : {0, 2, 3, 6}) {
        hoverCell(*window, 0, column);
        QVERIFY(tooltipPicture().isNull());
    }
    // And the name cell does, afterwards.
    hoverCell(*window, 0, 1);
    QVERIFY(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs));
}

void TestPreview::claimedSizeDecidesThePicture_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("picture");
    QTest::addRow("png of 900 megapixels") << "png" << QSize(30000, 30000) << false;
    QTest::addRow("gif, a pixel on a screen of 900 megapixels")
        << "gif" << QSize(30000, 30000) << false;
    QTest::addRow("jpeg of 900 megapixels") << "jpeg" << QSize(30000, 30000) << false;
    QTest::addRow("icon holding a png of 900 megapixels") << "ico" << QSize(30000, 30000) << false;
    QTest::addRow("png just over 50 megapixels") << "png" << QSize(10000, 5001) << false;
    QTest::addRow("jpeg just under 50 megapixels") << "jpeg" << QSize(10000, 4999) << true;
}

// Read from the header, the size decides: too many pixels, and the tooltip shows the name only;
// up to the bound, the picture.
void TestPreview::claimedSizeDecidesThePicture()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(bool, picture);
    const QString name = QStringLiteral("claims.") + kind;
    QVERIFY(writeBomb(fixture.filePath(name), kind, size));
    QVERIFY(!addPicture(QStringLiteral("control.png"), QSize(300, 300), "PNG").isEmpty());
    addImage(*window, fixture.filePath(name));
    QCOMPARE(table(*window)->rowCount(), 2);

    hoverCell(*window, 1, 1);
    QCOMPARE(shownToolTip().text, name);
    if (picture) {
        QVERIFY2(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs), "no picture came");
        QCOMPARE(qMax(tooltipPicture().width(), tooltipPicture().height()), 256);
        return;
    }
    // By the time the control picture is ready, the claim has long been read.
    hoverCell(*window, 0, 1);
    QVERIFY(QTest::qWaitFor(tooltipHasPicture, kDecodeTimeoutMs));
    hoverCell(*window, 1, 1);
    QCOMPARE(shownToolTip().text, name);
    QVERIFY(tooltipPicture().isNull());
}

void TestPreview::bombDecodingStaysSmall_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addRow("png") << "png" << QSize(20000, 20000);
    // Qt's GIF decoder refuses a canvas much larger than this by itself.
    QTest::addRow("gif") << "gif" << QSize(15000, 15000);
    QTest::addRow("jpeg") << "jpeg" << QSize(20000, 20000);
    QTest::addRow("icon") << "ico" << QSize(20000, 20000);
}

// A small file that claims hundreds of megapixels: decoding it whole takes gigabytes (more
// than 2 GiB at once QImage itself refuses).
void TestPreview::bombDecodingStaysSmall()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    const QString path = fixture.filePath(QStringLiteral("bomb.") + kind);
    QVERIFY(writeBomb(path, kind, size));
    QVERIFY2(QFileInfo(path).size() < 256 * 1024, "not a small file");

    const Probe probe = probeDecoding({path});
    QVERIFY2(probe.ran, qPrintable(probe.output));
    qInfo("peak grew by %ld KiB", probe.grownKiB);
    QVERIFY2(probe.grownKiB < kHeaderOnlyKiB,
        qPrintable(QStringLiteral("peak grew by %1 KiB").arg(probe.grownKiB)));
    QCOMPARE(probe.pictures, QList<QSize>({QSize(0, 0)}));
}

// Each picture takes about 96 MB to decode (a GIF's canvas of 24 megapixels); two at once
// take no more than one at a time.
void TestPreview::largeDecodingsOneAtATime()
{
    const QString first = fixture.filePath(QStringLiteral("large 1.gif"));
    const QString second = fixture.filePath(QStringLiteral("large 2.gif"));
    QVERIFY(ImageBombs::writeGif(first, QSize(6000, 4000)));
    QVERIFY(ImageBombs::writeGif(second, QSize(6000, 4000)));

    const Probe one = probeDecoding({first});
    QVERIFY2(one.ran, qPrintable(one.output));
    QCOMPARE(one.pictures, QList<QSize>({QSize(256, 170)}));
    // The measure means something only if one decoding does take its canvas.
    QVERIFY2(one.grownKiB > 64 * 1024, qPrintable(QString::number(one.grownKiB)));

    const Probe two = probeDecoding({first, second});
    QVERIFY2(two.ran, qPrintable(two.output));
    QCOMPARE(two.pictures, QList<QSize>({QSize(256, 170), QSize(256, 170)}));
    qInfo("peak grew by %ld KiB for one decoding, %ld KiB for two at once", one.grownKiB,
        two.grownKiB);
    QVERIFY2(two.grownKiB < one.grownKiB * 3 / 2,
        qPrintable(QStringLiteral("one: %1 KiB, two at once: %2 KiB")
                       .arg(one.grownKiB)
                       .arg(two.grownKiB)));
}

QUORBEL_TEST_MAIN(TestPreview)
#include "tst_preview.moc"
