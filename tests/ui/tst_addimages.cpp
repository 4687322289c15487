// Adding images through the real file dialog.
#include "support/modaldriver.h"
#include "support/testmain.h"
#include "support/tracecapture.h"
#include "support/windowdriver.h"
#include "support/windowfixture.h"
#include "ui/mabrexpic.h"

#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <sys/stat.h>

using namespace WindowDriver;

// Each test gets a window of its own: init() opens it and cleanup() closes it, while the fixture
// set up in initTestCase() lasts for the whole run. Qt Test also runs init() and cleanup() around
// every data row, so no row of the table carries over.
class TestAddImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dialogAsOpened();
    void filterLists_data();
    void filterLists();
    void addsRow();
    void cancelAddsNothing();
    void sameFileTwice();
    void idsAfterRemoval();
    void fileWithoutSizeAddsNoRow();

private:
    // The last argument asks for bytes that need not be an image. These tests look at names, sizes
    // and cells and upload nothing.
    QString makeFile(const QString &name, int bytes)
    {
        return fixture.makeImage(name, bytes, false);
    }

    WindowFixture fixture;
    // Borrowed from the fixture, and null outside a test.
    MabrexPic *window = nullptr;
};

void TestAddImages::initTestCase()
{
    QVERIFY(fixture.setUp());
}

void TestAddImages::init()
{
    // A failed check here makes Qt Test skip the test function, so the tests can use `window`
    // without testing it for null.
    QVERIFY(fixture.openWindow());
    window = fixture.window();
}

void TestAddImages::cleanup()
{
    // Cleared before the fixture closes the window, so that no pointer to it is left here even if
    // the check below fails.
    window = nullptr;
    QVERIFY(fixture.closeWindow());
}

void TestAddImages::dialogAsOpened()
{
    QString title, directory;
    QStringList filters;
    // Starts as a value the test does not expect: if the handler never ran, the comparison below
    // would fail.
    QFileDialog::FileMode mode = QFileDialog::Directory;
    // Must be set up before the click. click() returns only once the modal dialog is closed, so
    // the handler runs inside that call, and the locals it captures by reference are still alive.
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        mode = dialog->fileMode();
        dialog->reject();
    });
    button(*window, QStringLiteral("添加图片"))->click();
    QCOMPARE(title, QStringLiteral("选取文件"));
    QCOMPARE(directory, QDir(fixture.folderPath()).absolutePath());
    QCOMPARE(mode, QFileDialog::ExistingFile);
    // Qt's own dialog splits patterns on blanks; Windows' takes them with semicolons.
    QCOMPARE(filters,
        QStringList(
            QStringLiteral("Images Files (*.xbm *.tif *.pjp *.pjpeg *.jfif *.webp *.ico *.tiff "
                           "*.bmp *.svg *.svgz *.jpg *jpeg *.gif *.png)")));
}

void TestAddImages::filterLists_data()
{
    // The filter's `*jpeg` has no dot, so it matches "photo.xjpeg". No pattern ends in "jpe", so
    // "old.jpe" stays hidden.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("listed");
    QTest::addRow("png") << "shown.png" << true;
    QTest::addRow("jpeg without dot") << "photo.xjpeg" << true;
    QTest::addRow("jpg") << "a.jpg" << true;
    QTest::addRow("svgz") << "drawing.svgz" << true;
    QTest::addRow("text") << "notes.txt" << false;
    QTest::addRow("jpe") << "old.jpe" << false;
}

void TestAddImages::filterLists()
{
    QFETCH(QString, name);
    QFETCH(bool, listed);
    QTemporaryDir folder;
    // The temporary QFile closes at the end of the statement and leaves an empty file, which is
    // enough because the dialog filters by name.
    QFile(folder.filePath(name)).open(QIODevice::WriteOnly);
    // A file every filter lists, so we know when the dialog has read the folder.
    QFile(folder.filePath(QStringLiteral("zz-marker.png"))).open(QIODevice::WriteOnly);

    QStringList shown;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(folder.path());
        // "listView" is the object name inside Qt's own file dialog; a native dialog would have no
        // such child.
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        // The model holds a whole file system tree, so rows are counted and read under the view's
        // root index, which is the folder being shown.
        auto names = [view] {
            QStringList list;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                list << view->model()->index(row, 0, root).data().toString();
            return list;
        };
        // The dialog reads the folder in the background, so the list has to be polled.
        QTRY_VERIFY(names().contains(QStringLiteral("zz-marker.png")));
        shown = names();
        dialog->reject();
    });
    button(*window, QStringLiteral("添加图片"))->click();
    // Checked again out here because an empty `shown` would otherwise pass the rows that expect a
    // file not to be listed.
    QVERIFY(shown.contains(QStringLiteral("zz-marker.png")));
    QCOMPARE(shown.contains(name), listed);
}

void TestAddImages::addsRow()
{
    const QString path = makeFile(QStringLiteral("cat 1.png"), 512);
    TraceCapture trace;
    addImage(*window, path);

    const QTableWidget *table = WindowDriver::table(*window);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(cell(*window, 0, 0), QStringLiteral("1"));
    QCOMPARE(cell(*window, 0, 1), QStringLiteral("cat 1.png"));
    QCOMPARE(cell(*window, 0, 2), path);
    // Sizes are rounded up to whole kilobytes: 512 bytes show as 1KB.
    QCOMPARE(cell(*window, 0, 3), QStringLiteral("1KB"));
    // Null rather than merely empty: the link cell has had no text put into it.
    QVERIFY(cell(*window, 0, 4).isNull());
    QCOMPARE(cell(*window, 0, 6), QStringLiteral("未上传"));
    const QComboBox *box = hostBox(*window, 0);
    QVERIFY(box);
    QVERIFY(!box->isEditable());
    QStringList labels;
    for (int i = 0; i < box->count(); ++i)
        labels << box->itemText(i);
    QCOMPARE(labels, QStringList({"阿里", "搜狗", "小米", "百度", "苏宁", "网易", "头条", "牛图"}));
    QCOMPARE(box->currentText(), QStringLiteral("阿里"));
    // The new row is not selected.
    QVERIFY(table->selectionModel()->selectedIndexes().isEmpty());

    const QStringList lines = trace.lines();
    // The count is traced before the row goes in, hence 0 for the first image.
    QVERIFY(lines.contains(QStringLiteral("当前有数据0条")));
    QVERIFY(lines.contains(QStringLiteral("512_cat 1.png")));
    QCOMPARE(lines.mid(lines.size() - 2), QStringList({"", "你选择的文件为: " + path}));
}

void TestAddImages::cancelAddsNothing()
{
    TraceCapture trace;
    whenShown<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    button(*window, QStringLiteral("添加图片"))->click();
    QCOMPARE(WindowDriver::table(*window)->rowCount(), 0);
    QCOMPARE(trace.lines(), QStringList({"", "取消选择"}));
}

void TestAddImages::sameFileTwice()
{
    // One byte over 2 × 1024, so rounding up gives 3KB where rounding down or to the nearest would
    // give 2KB.
    const QString path = makeFile(QStringLiteral("twice.jpg"), 2049);
    addImage(*window, path);
    addImage(*window, path);
    QCOMPARE(WindowDriver::table(*window)->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(cell(*window, row, 0), QString::number(row + 1));
        QCOMPARE(cell(*window, row, 2), path);
        QCOMPARE(cell(*window, row, 3), QStringLiteral("3KB"));
        QCOMPARE(cell(*window, row, 6), QStringLiteral("未上传"));
    }
    QVERIFY(hostBox(*window, 0) != hostBox(*window, 1));
    // Index 3 is 百度. Changing the second row's box must leave the first at its default, although
    // both rows hold the same path.
    hostBox(*window, 1)->setCurrentIndex(3);
    QCOMPARE(hostBox(*window, 0)->currentText(), QStringLiteral("阿里"));
}

void TestAddImages::idsAfterRemoval()
{
    const QString path = makeFile(QStringLiteral("id.png"), 10);
    for (int i = 0; i < 3; ++i)
        addImage(*window, path);
    // Rows 1, 2, 3 become 2, 3. The next image is numbered by row count plus one, 2 + 1 = 3, so
    // the number can repeat and must not be used as a key for a row.
    WindowDriver::table(*window)->removeRow(0);
    addImage(*window, path);
    QStringList ids;
    for (int row = 0; row < 3; ++row)
        ids << cell(*window, row, 0);
    QCOMPARE(ids, QStringList({"2", "3", "3"}));

    // With the table empty again the count is 0 and numbering restarts at 1.
    while (WindowDriver::table(*window)->rowCount() > 0)
        WindowDriver::table(*window)->removeRow(0);
    addImage(*window, path);
    QCOMPARE(cell(*window, 0, 0), QStringLiteral("1"));
}

// A pipe has no size, and reading one for an upload would never end.
void TestAddImages::fileWithoutSizeAddsNoRow()
{
    const QString pipe = fixture.filePath(QStringLiteral("pipe.png"));
    // mkfifo() returns 0 on success. The name ends in .png, so the suffix gives no reason to turn
    // it down and the size check decides.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    TraceCapture trace;
    addImage(*window, pipe);
    QCOMPARE(WindowDriver::table(*window)->rowCount(), 0);
    QVERIFY(trace.lines().contains(QStringLiteral("无法读取文件大小, 不添加: ") + pipe));
}

QUORBEL_TEST_MAIN(TestAddImages)
#include "tst_addimages.moc"
