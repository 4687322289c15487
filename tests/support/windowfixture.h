#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

#include <QString>
#include <QTemporaryDir>

class MabrexPic;

// What every window suite sets up: a temporary folder made current (the file dialog opens
// there), the window's pictures, and a fresh window for each test, shown.
//
//   void initTestCase() { QVERIFY(fixture.setUp()); }
//   void init() { QVERIFY(fixture.openWindow()); }
//   void cleanup() { QVERIFY(fixture.closeWindow()); }
class WindowFixture
{
public:
    // False, with a warning, when the folder cannot be made or entered.
    bool setUp();
    // A new window, shown and exposed; false when it does not show.
    bool openWindow();
    // Makes the window the active one with the keyboard in its table, as a click into the
    // table would; false when it does not become active.
    bool activateWindow();
    // Hides any tooltip and deletes the window; false when a job was left in the queue, where
    // it would leak into the next test's batch.
    bool closeWindow();

    MabrexPic *window() const { return win; }
    QString folderPath() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // Writes `name` in the folder and gives its path: the PNG signature (unless `isImage` is
    // false), the name and a counter, so every file's bytes are its own; then cut or padded
    // to exactly `bytes` bytes, or left at that length when `bytes` is negative.
    QString makeImage(const QString &name, qint64 bytes = -1, bool isImage = true);
    // Writes exactly `bytes` as `name` in the folder and gives its path; empty, with a warning,
    // when it cannot.
    QString writeFile(const QString &name, const QByteArray &bytes);

private:
    QTemporaryDir dir;
    MabrexPic *win = nullptr;
    int madeFiles = 0;
};

#endif // WINDOWFIXTURE_H
