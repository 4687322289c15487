// Ctrl+V on the window, with the offscreen platform's real clipboard set by the test as a file
// manager, a screenshot tool or a browser sets it.
#include "support/imagebombs.h"
#include "support/modaldriver.h"
#include "support/relayprocess.h"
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
#include <QPushButton>
#include <QTableWidget>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

using namespace WindowDriver;

namespace {

constexpr int kRowWaitMs = 20000;
const QString kPastedName = QStringLiteral(R"(paste-\d{8}-\d{6}\.png)");

// Every channel varies, alpha included, so a lossy or premultiplied round trip shows.
QImage pattern(const QSize &size, QImage::Format format, int seed = 0)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y,
                qRgba((x * 7 + seed) & 0xff, (y * 13) & 0xff, (x * y + seed) & 0xff,
                    (x + 3 * y) & 0xff));
        }
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header claims `side` by `side` pixels; its few bytes of pixels inflate to
// far less than that, as an image bomb's do until the decoder has allocated the whole picture.
QByteArray claimedPng(int side)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(side), header.data());
    qToBigEndian<quint32>(quint32(side), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    const auto chunk = [](const QByteArray &type, const QByteArray &data) {
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), length.data());
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(type + data), crc.data());
        return length + type + data + crc;
    };
    // zlib of a few kilobytes of zeros, without its trailer: the pixels end early.
    const QByteArray pixels = qCompress(QByteArray(4096, '\0')).mid(4);
    return pngSignature() + chunk("IHDR", header) + chunk("IDAT", pixels.left(pixels.size() - 4))
        + chunk("IEND", QByteArray());
}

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

private:
    void pressPaste(QWidget *focus = nullptr);
    QStringList names() const;
    QStringList pasteFolders() const;

    WindowFixture fixture;
    QTemporaryDir tmp;
    RelayProcess relay;
    MabrexPic *window = nullptr;
};

void TestPaste::initTestCase()
{
    QVERIFY(fixture.setUp());
    QVERIFY(tmp.isValid());
    // The folders pasted images go to are made here, so the test sees each one.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QVERIFY(relay.start());
}

void TestPaste::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
    window->setRelay(relay.endpoint());
    QVERIFY(fixture.activateWindow());
}

void TestPaste::cleanup()
{
    QVERIFY(fixture.closeWindow());
    window = nullptr;
    QApplication::clipboard()->clear();
    QCOMPARE(pasteFolders(), QStringList());
}

void TestPaste::pressPaste(QWidget *focus)
{
    if (focus)
        focus->setFocus();
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
}

QStringList TestPaste::names() const
{
    QStringList list;
    for (int row = 0; row < table(*window)->rowCount(); ++row)
        list << cell(*window, row, 1);
    return list;
}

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
    QCOMPARE(cell(*window, 0, 1), file.fileName());
    QCOMPARE(cell(*window, 0, 6), QStringLiteral("未上传"));
    QVERIFY(trace.lines().contains(QStringLiteral("你选择的文件为: ") + path));

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage written = reader.read();
    QCOMPARE(written.size(), image.size());
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32),
        image.convertToFormat(QImage::Format_ARGB32));

    const QString folder = file.absolutePath();
    QCOMPARE(pasteFolders(), QStringList(QFileInfo(folder).fileName()));
    QCOMPARE(folderMode(folder), 0700);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList(file.fileName()));

    window->close();
    QVERIFY(fixture.closeWindow());
    window = nullptr;
    QVERIFY(!QFileInfo::exists(folder));
}

void TestPaste::namesInOneSecondAndOrder()
{
    QDateTime now(QDate(2026, 12, 19), QTime(3, 4, 5));
    window->findChild<ClipboardPaste *>()->setClock([&now] { return now; });
    // A large picture first: a small one pasted after it still comes after it.
    const QList<QImage> images {pattern(QSize(1800, 1500), QImage::Format_RGB32, 1),
        pattern(QSize(3, 2), QImage::Format_RGB32, 2),
        pattern(QSize(5, 4), QImage::Format_ARGB32, 3)};
    for (const QImage &image : images) {
        QApplication::clipboard()->setImage(image);
        pressPaste();
    }
    now = now.addSecs(1);
    QApplication::clipboard()->setImage(images[1]);
    pressPaste();

    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 4, kRowWaitMs);
    QCOMPARE(names(),
        QStringList({"paste-20261219-030405.png", "paste-20261219-030405-2.png",
            "paste-20261219-030405-3.png", "paste-20261219-030406.png"}));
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
    QApplication::clipboard()->setImage(pattern(QSize(3000, 2000), QImage::Format_ARGB32));
    pressPaste();
    // The folder is made at once, the file some hundred milliseconds later.
    const QStringList folders = pasteFolders();
    QCOMPARE(folders.size(), 1);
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
        QByteArray data = form.toLatin1();
        for (const QUrl &url : urls)
            data += '\n' + url.toEncoded();
        if (form == QLatin1String("cut"))
            data += "\n" + QByteArray(1, '\0');
        mime->setData(QStringLiteral("x-special/gnome-copied-files"), data);
    }
    QApplication::clipboard()->setMimeData(mime);

    TraceCapture trace;
    pressPaste(focus == QLatin1String("table") ? static_cast<QWidget *>(table(*window))
                                               : button(*window, focus));
    QTRY_COMPARE_WITH_TIMEOUT(table(*window)->rowCount(), 2, kRowWaitMs);
    QCOMPARE(names(), QStringList({"b second.png", "a%20first.JPG"}));
    QCOMPARE(cell(*window, 0, 2), paths[0]);
    QCOMPARE(cell(*window, 1, 2), paths[2]);
    QVERIFY(trace.lines().contains(QStringLiteral("不是图片, 不添加: ") + paths[1]));
    // Files are only read: nothing was written for them.
    QCOMPARE(pasteFolders(), QStringList());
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
    QTRY_VERIFY2_WITH_TIMEOUT(
        trace.lines().contains(
            QStringLiteral("粘贴的图片没有写成, 不添加: 剪贴板里的图片过大: ") + claimed),
        "waited for the oversized image to be refused", kRowWaitMs);
    QCOMPARE(table(*window)->rowCount(), 0);
}

QUORBEL_TEST_MAIN(TestPaste)
#include "tst_paste.moc"
