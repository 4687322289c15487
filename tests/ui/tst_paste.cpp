// Ctrl+V on the window, with the offscreen platform's real clipboard set by the test as a file
// manager, a screenshot tool or a browser sets it.
#include "support/imagebombs.h"
#include "support/modaldriver.h"
#include "support/relayprocess.h"
#include "support/slowclipboardowner.h"
#include "support/testimages.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/clipboardpaste.h"
#include "ui/mabrexpic.h"

#include <QBuffer>
#include <QClipboard>
#include <QImageReader>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTableWidget>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace WindowDriver;

namespace {

// An upper bound, not a delay: the waiting macros return as soon as their condition holds, so the
// full 20 seconds are spent only by a test that fails.
constexpr int kRowWaitMs = 20000;
// Qt's X11 clipboard gives up on a silent owner after 5 s; the owner here is silent this long.
constexpr int kOwnerTimeoutMs = 1000;
// Has no place for a counter, so it fits the first paste of a second and not a name such as
// paste-20261219-030405-2.png.
const QString kPastedName = QStringLiteral(R"(paste-\d{8}-\d{6}\.png)");

// Every channel varies, alpha included, so a lossy or premultiplied round trip shows.
QImage pattern(const QSize &size, QImage::Format format, int seed = 0)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // With seed 0 the pixel at (1, 1) is red 7, green 13, blue 1, alpha 4. A format
            // without alpha, such as RGB32, stores it as opaque.
            image.setPixel(x, y,
                qRgba((x * 7 + seed) & 0xff, (y * 13) & 0xff, (x * y + seed) & 0xff,
                    (x + 3 * y) & 0xff));
        }
    }
    return image;
}

// Saves into memory through a buffer. A format Qt cannot write would give an empty array, so
// callers name ones it writes: png, bmp, jpg.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The checksum PNG puts on each chunk: reflected polynomial, register started at all ones, result
// inverted. A PNG reader may refuse a chunk whose checksum is wrong before it looks at the claimed
// size.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The subtraction makes a mask from the low bit: 1 gives 0xffffffff, so the polynomial is
        // applied; 0 gives 0, so the step is a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header claims `side` by `side` pixels; its few bytes of pixels inflate to
// far less than that, as an image bomb's do until the decoder has allocated the whole picture.
QByteArray claimedPng(int side)
{
    // The 13 bytes of an IHDR chunk: width, height, then five single bytes. The last three stay
    // zero, which means the standard compression and filter methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(side), header.data());
    qToBigEndian<quint32>(quint32(side), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    // Builds one chunk. The length counts the data alone, while the checksum covers type and data;
    // both are big-endian. An empty IEND therefore has length 0 but still a checksum over its four
    // letters.
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), length.data());
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(type + data), crc.data());
        return length + type + data + crc;
    };
    // zlib of a few kilobytes of zeros, without its trailer: the pixels end early.
    const QByteArray pixels = qCompress(QByteArray(4096, '\0')).mid(4);
    // qCompress puts a four-byte length of its own before the zlib stream, which mid(4) has
    // removed; the four bytes cut here are the stream's checksum.
    return pngSignature() + chunk("IHDR", header) + chunk("IDAT", pixels.left(pixels.size() - 4))
        + chunk("IEND", QByteArray());
}

// The low `bytes` bytes of `value`, lowest first: little(0x0102, 2) gives 02 01. `bytes` is at
// most 4, and a value too large for its field loses its high bytes.
QByteArray little(quint32 value, int bytes)
{
    QByteArray out(4, '\0');
    qToLittleEndian<quint32>(value, out.data());
    return out.left(bytes);
}

// An 8 by 2 BMP of two colours in `compression` (1: 8-bit runs, 2: 4-bit runs) with `runs`.
QByteArray runLengthBmp(int compression, const QByteArray &runs)
{
    const int bits = compression == 1 ? 8 : 4;
    // BMP stores a palette entry as blue, green, red and a zero byte, so colour 0 is red and
    // colour 1 is blue.
    const QByteArray palette = QByteArray::fromHex("0000ff00ff000000");
    // The fields add up to the 40 bytes that the first of them declares. The count of two colours
    // must match the palette, since the pixel offset below assumes exactly those 8 bytes.
    const QByteArray info = little(40, 4) + little(8, 4) + little(2, 4) + little(1, 2)
        + little(bits, 2) + little(compression, 4) + little(runs.size(), 4) + little(0, 4)
        + little(0, 4) + little(2, 4) + little(0, 4);
    // The file header takes 14 bytes, so the runs start at 14 + 40 + 8 = 62, and six bytes of runs
    // make a file of 68.
    const int pixelsAt = 14 + info.size() + palette.size();
    return "BM" + little(pixelsAt + runs.size(), 4) + little(0, 4) + little(pixelsAt, 4) + info
        + palette + runs;
}

// Random pixels, which PNG cannot make much smaller.
QImage noise(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // The fixed seed gives the same pixels, and so the same encoded size, on each run.
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        // Writing whole 32-bit values is valid because ARGB32 keeps each pixel in one aligned
        // quint32.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate();
    }
    return image;
}

// Gives the permission bits with setuid, setgid and sticky included, so comparing with 0700 also
// notices those. A path that cannot be examined gives -1, which equals no mode.
int folderMode(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

// Qt Test runs a test's _data function once, before init, and then init, the test and cleanup for
// each row. A _data function can therefore use the fixture, set up in initTestCase, but not
// `window`, which is still null there.
class TestPaste : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void imageBecomesRow_data();
    void imageBecomesRow();
    void namesInOneSecondAndOrder();
    void pastedImageUploads();
    void closingWhileWritingLeavesNothing();
    void copiedFilesBecomeRows_data();
    void copiedFilesBecomeRows();
    void fileUrisOfOtherHostsAreRefused();
    void nothingElseIsPasted_data();
    void nothingElseIsPasted();
    void oversizedImageIsRefused_data();
    void oversizedImageIsRefused();
    void truncatedImageIsRefused_data();
    void truncatedImageIsRefused();
    void fullDiskLeavesNoRow_data();
    void fullDiskLeavesNoRow();
    void slowOwnerIsAskedOnce_data();
    void slowOwnerIsAskedOnce();

private:
    void pressPaste(QWidget *focus = nullptr);
    QStringList names() const;
    QStringList pasteFolders() const;

    WindowFixture fixture;
    QTemporaryDir tmp;
    RelayProcess relay;
    // Taken from the fixture in init and set back to null wherever the window is closed, so that
    // no stale pointer is kept.
    MabrexPic *window = nullptr;
};

void TestPaste::initTestCase()
{
    QVERIFY(fixture.setUp());
    QVERIFY(tmp.isValid());
    // The folders pasted images go to are made here, so the test sees each one.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // One relay serves the whole run; init gives its endpoint to each new window.
    QVERIFY(relay.start());
}

void TestPaste::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    // pressPaste sends its keys to the application's focus widget, and there is none until a
    // window is active.
    QVERIFY(fixture.activateWindow());
}

void TestPaste::cleanup()
{
    // Some tests have closed the window themselves by now, so closeWindow must also succeed when
    // none is open.
    QVERIFY(fixture.closeWindow());
    window = nullptr;
    // Drops what the test put on the clipboard, so the next test cannot paste it by accident.
    QApplication::clipboard()->clear();
    // Checked after closing, because a window's paste folder lasts as long as the window. This
    // makes each test also a check that its folder was removed.
    QCOMPARE(pasteFolders(), QStringList());
}

void TestPaste::pressPaste(QWidget *focus)
{
    if (focus)
        focus->setFocus();
    // The key event is delivered before this returns, so whatever the window does directly in its
    // paste handler is done by then. Pictures are written later, which is why callers wait for
    // rows. Without `focus` the keys go to the widget that already has it.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
}

QStringList TestPaste::names() const
{
    QStringList list;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        list << cell(*window, row, 1);
    return list;
}

// Looks directly under `tmp` and no deeper, so a folder made while TMPDIR points elsewhere, as in
// fullDiskLeavesNoRow, is not listed. AllEntries would also show a stray file of that name.
QStringList TestPaste::pasteFolders() const
{
    return QDir(tmp.path()).entryList({QStringLiteral("quorbel-paste-*")}, QDir::AllEntries);
}

void TestPaste::imageBecomesRow_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("format"); // how the clipboard holds it; empty: decoded
    QTest::addRow("screenshot, decoded")
        << pattern(QSize(97, 61), QImage::Format_RGB32) << QByteArray();
    QTest::addRow("with alpha, decoded")
        << pattern(QSize(40, 33), QImage::Format_ARGB32) << QByteArray();
    QTest::addRow("a screenshot tool's image/png")
        << pattern(QSize(64, 48), QImage::Format_ARGB32) << QByteArray("png");
    QTest::addRow("image/bmp only")
        << pattern(QSize(30, 20), QImage::Format_RGB32) << QByteArray("bmp");
}

void TestPaste::imageBecomesRow()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, format);
    auto *mime = new QMimeData;
    if (format.isEmpty())
        mime->setImageData(image);
    else
        mime->setData(QStringLiteral("image/") + QString::fromLatin1(format),
            encoded(image, format.constData()));
    // The clipboard takes ownership of the mime data, so the tests never delete it.
    QApplication::clipboard()->setMimeData(mime);

    TraceCapture trace;
    pressPaste();
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);

    const QString path = cell(*window, 0, 2);
    const QFileInfo file(path);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(kPastedName))
                 .match(file.fileName())
                 .hasMatch(),
        qPrintable(file.fileName()));
    // Column 1 holds the bare name, column 2 the full path and column 6 the status; the other
    // tests read the same columns.
    QCOMPARE(cell(*window, 0, 1), file.fileName());
    QCOMPARE(cell(*window, 0, 6), QStringLiteral("未上传"));
    QVERIFY(trace.lines().contains(QStringLiteral("你选择的文件为: ") + path));

    QImageReader reader(path);
    // The file is PNG whatever the clipboard held, so in the image/bmp row the picture has been
    // decoded and encoded again.
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage written = reader.read();
    QCOMPARE(written.size(), image.size());
    // QImage counts a difference in format as a difference, so both sides are converted first.
    // ARGB32 keeps alpha where there is any, and RGB32 becomes opaque on both sides.
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32),
        image.convertToFormat(QImage::Format_ARGB32));

    const QString folder = file.absolutePath();
    QCOMPARE(pasteFolders(), QStringList(QFileInfo(folder).fileName()));
    QCOMPARE(folderMode(folder), 0700);
    // Lists everything in the folder, so a temporary file left beside the picture would fail the
    // test.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList(file.fileName()));

    window->close();
    QVERIFY(fixture.closeWindow());
    window = nullptr;
    // The folder goes with its window, picture included, so the path in a row is good only while
    // the window lives.
    QVERIFY(!QFileInfo::exists(folder));
}

void TestPaste::namesInOneSecondAndOrder()
{
    QDateTime now(QDate(2026, 12, 19), QTime(3, 4, 5));
    // The lambda holds `now` by reference, so moving `now` on below also moves the window's clock.
    window->findChild<ClipboardPaste *>()->setClock([&now] { return now; });
    // A large picture first: a small one pasted after it still comes after it.
    const QList<QImage> images {pattern(QSize(1800, 1500), QImage::Format_RGB32, 1),
        pattern(QSize(3, 2), QImage::Format_RGB32, 2),
        pattern(QSize(5, 4), QImage::Format_ARGB32, 3)};
    // Nothing waits for rows between the pastes, so the clipboard is replaced while the 2.7
    // million pixels of the first picture may still be being written. Each paste must keep its own
    // picture and its place in the order.
    for (const QImage &image : images) {
        QApplication::clipboard()->setImage(image);
        pressPaste();
    }
    now = now.addSecs(1);
    QApplication::clipboard()->setImage(images[1]);
    pressPaste();

    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 4, kRowWaitMs);
    // The first name in a second has no counter, the next ones get -2 and -3, and a new second
    // starts again without one. The names carry the second of the paste, even if the clock moved
    // on before the file was written.
    QCOMPARE(names(),
        QStringList({"paste-20261219-030405.png", "paste-20261219-030405-2.png",
            "paste-20261219-030405-3.png", "paste-20261219-030406.png"}));
    // The sizes all differ, so they show that each row got its own picture and not merely the
    // right name.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(QImage(cell(*window, row, 2)).size(), images[row].size());
}

void TestPaste::pastedImageUploads()
{
    QApplication::clipboard()->setImage(pattern(QSize(50, 50), QImage::Format_RGB32));
    pressPaste();
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);
    QVERIFY(runBatch(*window, 60000));
    QCOMPARE(statuses(*window), QStringList(QStringLiteral("上传成功")));
    QVERIFY(relay.serves(cell(*window, 0, 4), cell(*window, 0, 2)));
}

void TestPaste::closingWhileWritingLeavesNothing()
{
    // Six million pixels take long enough to encode that the window is closed while the writing is
    // still under way.
    QApplication::clipboard()->setImage(pattern(QSize(3000, 2000), QImage::Format_ARGB32));
    pressPaste();
    // The folder is made at once, the file some hundred milliseconds later.
    const QStringList folders = pasteFolders();
    QCOMPARE(folders.size(), 1);
    // Confirms that the picture is not finished yet; with a row already there, the close below
    // would not interrupt anything.
    QCOMPARE(table(*window)->rowCount(), 0);
    window->close();
    QVERIFY(fixture.closeWindow());
    window = nullptr;
    QVERIFY(!QFileInfo::exists(QDir(tmp.path()).filePath(folders.first())));
}

void TestPaste::copiedFilesBecomeRows_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("focus"); // where the focus is when Ctrl+V comes
    QTest::addRow("uri-list") << "uri-list"
                              << "table";
    QTest::addRow("uri-list, focus on a button") << "uri-list"
                                                 << "上传图片";
    QTest::addRow("GNOME copy") << "copy"
                                << "table";
    QTest::addRow("GNOME cut, NUL-ended") << "cut"
                                          << "添加图片";
    QTest::addRow("uri-list beside an image") << "uri-list+image"
                                              << "table";
}

void TestPaste::copiedFilesBecomeRows()
{
    QFETCH(QString, form);
    QFETCH(QString, focus);
    // The names are out of alphabetical order, to show that rows keep the clipboard's order. The
    // literal %20 is encoded as %2520 in a URL, so decoding it twice would wrongly look for "a
    // first.JPG".
    const QStringList paths {fixture.makeImage(QStringLiteral("b second.png")),
        fixture.makeImage(QStringLiteral("notes.txt")),
        fixture.makeImage(QStringLiteral("a%20first.JPG"))};
    const QList<QUrl> urls = fileUrls(paths);

    auto *mime = new QMimeData;
    if (form.startsWith(QLatin1String("uri-list"))) {
        mime->setUrls(urls);
        if (form.endsWith(QLatin1String("+image")))
            mime->setImageData(pattern(QSize(8, 8), QImage::Format_RGB32));
    } else {
        // GNOME's form is the action on the first line and then one encoded URL per line, so
        // `form` itself serves as that first line.
        QByteArray data = form.toLatin1();
        for (const QUrl &url : urls)
            data += '\n' + url.toEncoded();
        // The NUL is added as a one-byte array because appending the literal "\0" as a C string
        // would add nothing.
        if (form == QLatin1String("cut"))
            data += "\n" + QByteArray(1, '\0');
        mime->setData(QStringLiteral("x-special/gnome-copied-files"), data);
    }
    QApplication::clipboard()->setMimeData(mime);

    TraceCapture trace;
    pressPaste(focus == QLatin1String("table") ? static_cast<QWidget *>(table(*window))
                                               : button(*window, focus));
    // Three files give two rows, as the text file is refused. In the row with an image beside the
    // list, exactly two rows also show that the files win over the image.
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 2, kRowWaitMs);
    QCOMPARE(names(), QStringList({"b second.png", "a%20first.JPG"}));
    QCOMPARE(cell(*window, 0, 2), paths[0]);
    QCOMPARE(cell(*window, 1, 2), paths[2]);
    QVERIFY(trace.lines().contains(QStringLiteral("不是图片, 不添加: ") + paths[1]));
    // Files are only read: nothing was written for them.
    QCOMPARE(pasteFolders(), QStringList());
    // After a cut the originals must still be there: the window treats cut like copy and moves
    // nothing.
    for (const QString &path : paths)
        QVERIFY(QFileInfo::exists(path));
}

void TestPaste::fileUrisOfOtherHostsAreRefused()
{
    const QString elsewhere = fixture.makeImage(QStringLiteral("elsewhere.png"));
    const QString here = fixture.makeImage(QStringLiteral("here.png"));
    // The first names the host that is the path's first folder, not this machine's file.
    const QList<QUrl> urls {QUrl::fromEncoded("file://" + elsewhere.mid(1).toUtf8()),
        QUrl::fromEncoded("file://example.org" + elsewhere.toUtf8()),
        QUrl::fromEncoded("file://localhost" + here.toUtf8())};
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    QApplication::clipboard()->setMimeData(mime);

    TraceCapture trace;
    pressPaste();
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);
    QCOMPARE(cell(*window, 0, 2), here);
    // Compares the complete list of refusals, so a third one, or a different order, would fail as
    // well.
    QCOMPARE(trace.lines().filter(QStringLiteral("不添加")),
        QStringList({QStringLiteral("不是本地文件, 不添加: ") + urls[0].toDisplayString(),
            QStringLiteral("不是本地文件, 不添加: ") + urls[1].toDisplayString()}));
}

void TestPaste::nothingElseIsPasted_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addRow("text") << "text/plain" << QByteArray("/tmp/a.png");
    QTest::addRow("html") << "text/html" << QByteArray("<img src=\"file:///tmp/a.png\">");
    QTest::addRow("nothing") << QString() << QByteArray();
    QTest::addRow("GNOME form, unknown action")
        << "x-special/gnome-copied-files" << QByteArray("link\nfile:///tmp/a.png");
    QTest::addRow("image/png that is not one")
        << "image/png" << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>");
}

void TestPaste::nothingElseIsPasted()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    auto *mime = new QMimeData;
    if (!format.isEmpty())
        mime->setData(format, data);
    QApplication::clipboard()->setMimeData(mime);

    TraceCapture trace;
    ModalWatch modals;
    pressPaste();
    // This type promises an image, so the paste is taken up and refused only when decoding fails,
    // some time later. The other forms are turned down during the key press, so one round of
    // events is enough to see that nothing follows.
    if (format == QLatin1String("image/png")) {
        QTRY_VERIFY2_WITH_TIMEOUT(trace.lines().contains(QStringLiteral(
                                      "粘贴的图片没有写成, 不添加: 剪贴板里的图片无法读取")),
            "waited for the undecodable image to be refused", kRowWaitMs);
    } else {
        QCoreApplication::processEvents();
        QCOMPARE(trace.lines(), QStringList());
        // An image is written into a folder made at once; none was made.
        QCOMPARE(pasteFolders(), QStringList());
    }
    QCOMPARE(table(*window)->rowCount(), 0);
    QCOMPARE(modals.seen, QStringList());
}

void TestPaste::oversizedImageIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("claimed");
    // 20000 squared is 400,000,000 pixels, which an int still holds; 65535 squared is
    // 4,294,836,225, which it does not. A limit computed in int could pass the first case and miss
    // the second.
    QTest::addRow("PNG") << QStringLiteral("image/png") << claimedPng(20000)
                         << QStringLiteral("20000x20000");
    // Past what a product of two ints holds (46341 squared).
    QTest::addRow("PNG beyond int")
        << QStringLiteral("image/png") << claimedPng(65535) << QStringLiteral("65535x65535");
    // Its reader reports the one-pixel frame; its decoder draws on the whole logical screen.
    const QString gif = fixture.filePath(QStringLiteral("screen.gif"));
    QVERIFY(ImageBombs::writeGif(gif, QSize(12000, 12000)));
    QFile file(gif);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTest::addRow("GIF with a huge screen")
        << QStringLiteral("image/gif") << file.readAll() << QStringLiteral("12000x12000");
}

void TestPaste::oversizedImageIsRefused()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, claimed);
    auto *mime = new QMimeData;
    mime->setData(type, bytes);
    QApplication::clipboard()->setMimeData(mime);
    TraceCapture trace;
    pressPaste();
    // The message must name the claimed size, which shows that the picture was refused for its
    // dimensions and not because decoding failed.
    QTRY_VERIFY2_WITH_TIMEOUT(
        trace.lines().contains(
            QStringLiteral("粘贴的图片没有写成, 不添加: 剪贴板里的图片过大: ") + claimed),
        "waited for the oversized image to be refused", kRowWaitMs);
    QCOMPARE(table(*window)->rowCount(), 0);
}

void TestPaste::truncatedImageIsRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal"); // the start of the trace line's reason; empty: a row
    const QString incomplete = QStringLiteral("剪贴板里的图片不完整");
    const QByteArray bmp = encoded(pattern(QSize(400, 300), QImage::Format_RGB32), "bmp");
    const QByteArray jpeg = encoded(pattern(QSize(200, 150), QImage::Format_RGB32), "jpg");
    // Two rows of 8: a run of 8 of colour 1, end of line; then of colour 0, end of bitmap.
    const QByteArray runs8 = QByteArray::fromHex("080100000800"), end = QByteArray::fromHex("0001");
    // 1024 bytes keep the headers whole, so the size looks normal and only the amount of pixel
    // data gives the cut away. The next row is the tightest case, with one byte missing.
    QTest::addRow("BMP cut to 1 KB") << "image/bmp" << bmp.left(1024) << incomplete;
    QTest::addRow("BMP a byte short") << "image/bmp" << bmp.chopped(1) << incomplete;
    QTest::addRow("8-bit runs without their end")
        << "image/bmp" << runLengthBmp(1, runs8) << incomplete;
    QTest::addRow("8-bit runs, whole") << "image/bmp" << runLengthBmp(1, runs8 + end) << QString();
    // These runs do have their end mark, so the refusal is for the compression and not for missing
    // data. In 0811 the count is 8 pixels and the two digits after it are the alternating colours,
    // both 1.
    QTest::addRow("4-bit runs") << "image/bmp"
                                << runLengthBmp(2, QByteArray::fromHex("081100000800") + end)
                                << QStringLiteral("剪贴板里的 BMP 压缩方式不能读取: 2");
    // Two thirds of the file keep the JPEG's headers and cut into the compressed pixels.
    QTest::addRow("JPEG cut in its scan")
        << "image/jpeg" << jpeg.left(jpeg.size() * 2 / 3) << incomplete;
    QTest::addRow("JPEG, whole") << "image/jpeg" << jpeg << QString();
}

// Qt's BMP reader leaves the rows it could not read as the memory was, an earlier paste's
// picture perhaps, and says it succeeded; libjpeg makes up grey.
void TestPaste::truncatedImageIsRefused()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    auto *mime = new QMimeData;
    mime->setData(type, bytes);
    QApplication::clipboard()->setMimeData(mime);
    TraceCapture trace;
    pressPaste();
    // The whole pictures must still give a row, which guards against a completeness check that
    // refuses too much.
    if (refusal.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);
        return;
    }
    const QString line = QStringLiteral("粘贴的图片没有写成, 不添加: ") + refusal;
    QTRY_VERIFY2_WITH_TIMEOUT(!trace.lines().filter(line).isEmpty(),
        "waited for the incomplete image to be refused", kRowWaitMs);
    QCOMPARE(table(*window)->rowCount(), 0);
}

void TestPaste::fullDiskLeavesNoRow_data()
{
    // A picture small enough for Qt to keep in its buffer until the file is closed, on a disk
    // already full; and one larger than the whole disk.
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("fillFirst");
    QTest::addRow("disk full, small picture")
        << pattern(QSize(40, 30), QImage::Format_RGB32) << true;
    // 200 by 200 random pixels of four bytes are 160,000 bytes, against 65,536 on the disk.
    QTest::addRow("picture larger than the disk") << noise(QSize(200, 200)) << false;
}

void TestPaste::fullDiskLeavesNoRow()
{
    QFETCH(QImage, image);
    QFETCH(bool, fillFirst);
    if (::geteuid() != 0)
        QSKIP("needs root to mount a small tmpfs; CI runs the tests as root");
    const QString full = tmp.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", full})
        != 0)
        QSKIP("this machine lets no tmpfs be mounted");
    // Made only once the mount has succeeded. Guards run in reverse order, so TMPDIR is restored
    // before the disk is unmounted.
    const auto unmount
        = qScopeGuard([&full] { QProcess::execute(QStringLiteral("umount"), {full}); });
    TraceCapture trace; // its file on the disk with room
    qputenv("TMPDIR", QFile::encodeName(full));
    const auto restore = qScopeGuard([this] { qputenv("TMPDIR", QFile::encodeName(tmp.path())); });

    // A first paste makes the window's folder while there is room.
    QApplication::clipboard()->setImage(pattern(QSize(4, 4), QImage::Format_RGB32));
    pressPaste();
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);
    if (fillFirst) {
        QFile filler(QDir(full).filePath(QStringLiteral("filler")));
        // Unbuffered, so each write reaches the disk at once and its result tells whether there
        // was room.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // 64 blocks of 4096 bytes are 256 KiB, four times the disk, so the loop ends on a failed
        // or short write. The write after it must fail outright, which proves that no space is
        // left.
        for (int i = 0; i < 64 && filler.write(block) == block.size(); ++i) { }
        QCOMPARE(filler.write(block), qint64(-1));
    }

    QApplication::clipboard()->setImage(image);
    pressPaste();
    QTRY_VERIFY2_WITH_TIMEOUT(
        !trace.lines().filter(QStringLiteral("粘贴的图片没有写成, 不添加: ")).isEmpty(),
        qPrintable(trace.lines().join(QLatin1Char('\n'))), kRowWaitMs);
    // The system's own reason must reach the trace, so that a refusal for some other cause does
    // not pass.
    QVERIFY2(!trace.lines().filter(QStringLiteral("No space left on device")).isEmpty(),
        qPrintable(trace.lines().join(QLatin1Char('\n'))));
    QCOMPARE(table(*window)->rowCount(), 1);
    // Nothing half-written is left where it could be taken for the picture.
    const QFileInfo first(cell(*window, 0, 2));
    QCOMPARE(first.dir().entryList(QDir::Files), QStringList(first.fileName()));
    // Closed here and not left to cleanup, because the window's folder is on the small disk, which
    // the guard unmounts as soon as this function returns.
    QVERIFY(fixture.closeWindow());
    window = nullptr;
}

void TestPaste::slowOwnerIsAskedOnce_data()
{
    const QString file = fixture.makeImage(QStringLiteral("listed.png"));
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
    const QByteArray png = encoded(pattern(QSize(20, 10), QImage::Format_RGB32), "png");
    const QString uriList = QStringLiteral("text/uri-list");
    const QString gnome = QStringLiteral("x-special/gnome-copied-files");
    const QString image = QStringLiteral("image/png");
    // What Qt's X11 clipboard lists beside an image type: asking for it decodes on the GUI thread.
    const QString qtImage = QStringLiteral("application/x-qt-image");
    const QString nothing = QStringLiteral("剪贴板没有给出 %1 的数据, 不粘贴");

    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("typesAnswered");
    QTest::addColumn<QString>("type"); // the type whose data comes first late or never
    QTest::addColumn<int>("firstDelayMs");
    QTest::addColumn<QByteArray>("first"); // empty: never
    QTest::addColumn<QByteArray>("later"); // what asking again would give
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("trace"); // empty: a row
    // An owner that does not even list its types is asked nothing more, and the paste ends without
    // a row or a message.
    QTest::addRow("its types never come")
        << QStringList {uriList, gnome, image, qtImage} << false << image << 0 << QByteArray()
        << png << QStringList {"TARGETS"} << QString();
    // Asked again, it would send a picture Qt decodes whole on the GUI thread.
    QTest::addRow("nothing, then a 9000x9000 PNG")
        << QStringList {image, qtImage, QStringLiteral("image/bmp")} << true << image
        << kOwnerTimeoutMs << QByteArray() << claimedPng(9000) << QStringList {"TARGETS", image}
        << nothing.arg(image);
    QTest::addRow("its file list never comes")
        << QStringList {uriList, gnome, image, qtImage} << true << uriList << kOwnerTimeoutMs
        << QByteArray() << uri << QStringList {"TARGETS", uriList} << nothing.arg(uriList);
    QTest::addRow("GNOME's list never comes")
        << QStringList {gnome} << true << gnome << kOwnerTimeoutMs << QByteArray() << "copy\n" + uri
        << QStringList {"TARGETS", gnome} << nothing.arg(gnome);
    // Its header is read on the writer's thread, under the same bound as any pasted picture.
    QTest::addRow("a huge picture comes late")
        << QStringList {image, qtImage} << true << image << 300 << claimedPng(20000) << QByteArray()
        << QStringList {"TARGETS", image}
        << QStringLiteral("粘贴的图片没有写成, 不添加: 剪贴板里的图片过大: 20000x20000");
    QTest::addRow("the image comes late")
        << QStringList {image, qtImage} << true << image << 300 << png << png
        << QStringList {"TARGETS", image} << QString();
}

void TestPaste::slowOwnerIsAskedOnce()
{
    QFETCH(QStringList, types);
    QFETCH(bool, typesAnswered);
    QFETCH(QString, type);
    QFETCH(int, firstDelayMs);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, later);
    QFETCH(QStringList, questions);
    QFETCH(QString, trace);
    auto *owner = new SlowClipboardOwner(types,
        {typesAnswered ? 0 : kOwnerTimeoutMs,
            typesAnswered ? QByteArray("TARGETS") : QByteArray()});
    // The first question for `type` gets `first` after its delay, a second would get `later` at
    // once. A paste that asked again would thus get data and behave visibly differently.
    owner->answer(type, {{firstDelayMs, first}, {0, later}});
    // The clipboard now owns `owner` and keeps it until cleanup clears it, so its list of
    // questions can still be read at the end.
    QApplication::clipboard()->setMimeData(owner);

    // The window's event loop turns every 10 ms unless something holds it.
    QElapsedTimer sinceTurn;
    qint64 longestTurnMs = 0;
    int turnsAfterPaste = 0;
    bool pasted = false;
    QTimer turns;
    turns.setInterval(10);
    connect(&turns, &QTimer::timeout, this, [&] {
        // restart() gives the time since the previous tick and begins the next measurement, so the
        // largest value is the longest time the loop was held.
        longestTurnMs = qMax(longestTurnMs, sinceTurn.restart());
        turnsAfterPaste += pasted ? 1 : 0;
    });
    TraceCapture lines;
    sinceTurn.start();
    turns.start();
    // Pasting from a timer puts any wait on the owner inside the running loop, where it shows as
    // one long gap between ticks.
    QTimer::singleShot(20, this, [&] {
        pressPaste();
        pasted = true;
    });
    // The first tick after the paste records the gap the paste caused; waiting for three makes
    // sure it has been counted.
    QTRY_VERIFY2_WITH_TIMEOUT(
        turnsAfterPaste >= 3, "waited for the event loop to turn after the paste", kRowWaitMs);
    // An empty `trace` has two meanings: with data in `first` a row must appear, without it
    // neither row nor message may.
    if (trace.isEmpty() && !first.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 1, kRowWaitMs);
    else
        QCOMPARE(table(*window)->rowCount(), 0);
    if (!trace.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(
            lines.lines().filter(QStringLiteral("剪贴板")), QStringList(trace), kRowWaitMs);
    // Read after the outcome is known, so a late second question is caught too. The list is exact:
    // each type at most once, in this order, and never Qt's own image type.
    QCOMPARE(owner->questions(), questions);
    // One wait on the owner at most, never a sum of them.
    QVERIFY2(longestTurnMs < kOwnerTimeoutMs * 3 / 2,
        qPrintable(QStringLiteral("the event loop stood still %1 ms").arg(longestTurnMs)));
    QVERIFY(!owner->askedFromElsewhere());
}

QUORBEL_TEST_MAIN(TestPaste)
#include "tst_paste.moc"
