// Text from outside, shown as text: the relay's refusal in a failed row's tooltip and a file's
// name in its preview, whatever markup they hold, read from the label the toolkit shows.
#include "support/relayprocess.h"
#include "support/showntooltip.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QScreen>
#include <QTableWidget>
#include <QtTest>

#include <sys/resource.h>

using namespace WindowDriver;

namespace {

constexpr int kBatchTimeoutMs = 60000;
constexpr int kDecodeTimeoutMs = 20000;
// Far above what showing a short text takes; far below what loading a device or a huge
// picture into a tooltip takes (gigabytes).
constexpr long kHoverGrowthKiB = 64 * 1024;
const QString kFailed = QStringLiteral("上传失败");
// Stands for the test's own folder in the messages below.
const QString kDirMark = QStringLiteral("%DIR%");

// The process's peak resident memory so far.
long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Hovers the cell and checks that its tooltip shows `expected`, letter for letter, as text:
// no picture, no table, no growth beyond the screen or of the process.
void expectLiteralTip(MabrexPic &window, int row, int column, const QString &expected)
{
    const long before = peakKiB();
    hoverCell(window, row, column);
    const ShownToolTip tip = shownToolTip();
    const long grown = peakKiB() - before;
    QVERIFY2(tip.visible, qPrintable(tip.describe()));
    QCOMPARE(tip.text, expected);
    QVERIFY2(tip.images.isEmpty(), qPrintable(tip.describe()));
    QCOMPARE(tip.tables, 0);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QVERIFY2(tip.size.width() <= screen.width() && tip.size.height() <= screen.height(),
        qPrintable(tip.describe()));
    QVERIFY2(grown < kHoverGrowthKiB, qPrintable(QStringLiteral("grew %1 KiB").arg(grown)));
}

} // namespace

class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void relayMessageShownAsText_data();
    void relayMessageShownAsText();
    void nameShownAsText_data();
    void nameShownAsText();
    void nameWrittenEscapedInTrace();

private:
    WindowFixture fixture;
    MabrexPic *window = nullptr;
};

void TestOutsideText::initTestCase()
{
    QVERIFY(fixture.setUp());
    // A picture a tooltip taken for markup would load.
    QImage secret(64, 64, QImage::Format_RGB32);
    secret.fill(Qt::red);
    QVERIFY(secret.save(fixture.filePath(QStringLiteral("secret.png"))));
}

void TestOutsideText::init()
{
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestOutsideText::cleanup()
{
    QVERIFY(fixture.closeWindow());
    window = nullptr;
}

void TestOutsideText::relayMessageShownAsText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    const auto same = [](const char *name, const QString &message) {
        QTest::addRow("%s", name) << message << message;
    };
    same("image of a device", QStringLiteral("<img src=\"/dev/zero\">"));
    same("image of a local file", QStringLiteral("<img src=\"file://%DIR%/secret.png\">"));
    same("image by a relative name", QStringLiteral("<img src=\"secret.png\" width=\"64\">"));
    same("huge image", QStringLiteral("<img src=\"secret.png\" width=\"30000\" height=\"30000\">"));
    same("wide table",
        QStringLiteral("<table width=\"30000\" border=\"1\"><tr><td>cell</td><td>cell</td></tr>"
                       "</table>"));
    same("huge font", QStringLiteral("<span style=\"font-size:3000px\">big</span>"));
    same("entities", QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; &#169; &nbsp;&quot;"));
    same("link", QStringLiteral("<a href=\"file:///etc/passwd\">details</a>"));
    same("text before the markup", QStringLiteral("refused: <b>bold</b> <img src=\"/dev/zero\">"));
    same("whole document",
        QStringLiteral("<!DOCTYPE html><html><head><style>p{font-size:900px}</style></head>"
                       "<body><h1>Bad Gateway</h1></body></html>"));
    same("line breaks and blanks", QStringLiteral("first  line\n<i>second</i>   line"));
    const QString flood = QStringLiteral("<img src=\"/dev/zero\">").repeated(20);
    QTest::addRow("cut at 200 characters") << flood << flood.left(200);
}

void TestOutsideText::relayMessageShownAsText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    message.replace(kDirMark, fixture.folderPath());
    shown.replace(kDirMark, fixture.folderPath());

    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    options.refuseMessage = message;
    RelayProcess relay(options);
    QVERIFY(relay.start());
    window->setRelay(relay.endpoint());
    const QString image = fixture.makeImage(QStringLiteral("refused.png"), 1032);
    QVERIFY(dropFiles(window, fileUrls({image})));
    QVERIFY(runBatch(*window, kBatchTimeoutMs));
    QCOMPARE(statuses(*window), QStringList(kFailed));
    // The relay's words reached the row as they were sent.
    QCOMPARE(table(*window)->item(0, 6)->toolTip(), shown);

    expectLiteralTip(*window, 0, 6, shown);
}

void TestOutsideText::nameShownAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("picture"); // a real picture, or bytes that decode to none
    const char *const names[]
        = {"<img src=\"secret.png\">.png", "<img src=secret.png width=30000 height=30000>.png",
            "<b>bold<b> name.png", "&lt;i&gt; &amp;.png", "<table width=30000><tr><td>cell.png",
            "<a href=\"secret.png\">link.png"};
    for (const char *name : names) {
        QTest::addRow("%s, name only", name) << QString::fromUtf8(name) << false;
        QTest::addRow("%s, with its picture", name) << QString::fromUtf8(name) << true;
    }
}

void TestOutsideText::nameShownAsText()
{
    QFETCH(QString, name);
    QFETCH(bool, picture);
    const QString path = fixture.filePath(name);
    if (picture) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(path, "PNG"));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no picture follows");
    }
    QVERIFY(dropFiles(window, fileUrls({path})));
    QCOMPARE(cell(*window, 0, 1), name);

    if (!picture) {
        expectLiteralTip(*window, 0, 1, name);
        return;
    }
    // The name at once, then the picture with the name below it.
    hoverCell(*window, 0, 1);
    QVERIFY2(QTest::qWaitFor([] { return !shownToolTip().images.isEmpty(); }, kDecodeTimeoutMs),
        "the picture never came");
    const ShownToolTip tip = shownToolTip();
    QCOMPARE(tip.images.size(), 1);
    QVERIFY2(
        tip.images.first().startsWith(QLatin1String("data:image/")), qPrintable(tip.describe()));
    QCOMPARE(tip.tables, 0);
    QCOMPARE(tip.text, QString(QChar::ObjectReplacementCharacter) + QLatin1Char('\n') + name);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QVERIFY2(tip.size.width() <= screen.width() && tip.size.height() <= screen.height(),
        qPrintable(tip.describe()));
}

// The window's trace lines may reach a terminal: a name's escape sequences and line breaks
// are written escaped, so none retitles or clears the terminal or splits the line.
void TestOutsideText::nameWrittenEscapedInTrace()
{
    const QString name = QStringLiteral("\x1b]0;owned\x07\x1b[2Jfirst\nsecond\x7f\u009b.png");
    const QString path = fixture.makeImage(name);

    TraceCapture trace;
    QVERIFY(dropFiles(window, fileUrls({path})));
    QCOMPARE(cell(*window, 0, 1), name);
    const QStringList lines = trace.lines();
    const QString escaped = fixture.folderPath()
        + QStringLiteral("/\\x1b]0;owned\\x07\\x1b[2Jfirst\\nsecond\\x7f\\x9b.png");
    QVERIFY2(lines.contains(QStringLiteral("你选择的文件为: ") + escaped),
        qPrintable(lines.join(QLatin1Char('|'))));
    for (const QString &line : lines) {
        for (const QChar c : line) {
            const ushort u = c.unicode();
            QVERIFY2(u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0), qPrintable(line));
        }
    }
}

QUORBEL_TEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
