/*
 * Prepares the process for window tests and gives them a window and files to work with. setUp()
 * comes first, then openWindow() and closeWindow() around a test; both check that the job queue is
 * empty, because it is not part of the window and would carry jobs from one test to the next.
 */
#include "windowfixture.h"
#include "showntooltip.h"

#include "testimages.h"
#include "testresources.h"
#include "ui/mabrexpic.h"
#include "upload/jobqueue.h"
#include "windowdriver.h"

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QtTest>

bool WindowFixture::setUp()
{
    registerQuorbelResources();
    if (!dir.isValid()) {
        qWarning("no temporary folder: %s", qPrintable(dir.errorString()));
        return false;
    }
    // The file dialog opens in the current folder: a small one keeps it quick.
    if (!QDir::setCurrent(dir.path())) {
        qWarning("cannot enter %s", qPrintable(dir.path()));
        return false;
    }
    return true;
}

bool WindowFixture::openWindow()
{
    if (!qurl().isEmpty()) {
        qWarning("a job is in the queue before the window opens");
        return false;
    }
    win = new MabrexPic;
    win->show();
    return QTest::qWaitForWindowExposed(win);
}

bool WindowFixture::activateWindow()
{
    win->activateWindow();
    if (!QTest::qWaitForWindowActive(win))
        return false;
    WindowDriver::table(*win)->setFocus();
    return true;
}

bool WindowFixture::closeWindow()
{
    // Not left fading into the next test's window.
    hideToolTipAtOnce();
    delete win;
    win = nullptr;
    if (!qurl().isEmpty()) {
        qWarning("a job was left in the queue");
        return false;
    }
    return true;
}

QString WindowFixture::makeImage(const QString &name, qint64 bytes, bool isImage)
{
    QByteArray content = isImage ? pngSignature() : QByteArray();
    content += name.toUtf8() + ' ' + QByteArray::number(++madeFiles);
    // Cuts as well as pads: with isImage false, a first file "a.txt" holds "a.txt 1", which 10
    // bytes extend by three dots and 3 bytes cut to "a.t". A size that cuts off the counter can
    // make two files equal.
    if (bytes >= 0)
        content = content.leftJustified(int(bytes), '.', true);
    const QString path = writeFile(name, content);
    // After a failed write the caller still gets the intended path; writeFile() has given the
    // warning.
    return path.isEmpty() ? dir.filePath(name) : path;
}

QString WindowFixture::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size()) {
        qWarning("cannot write %s", qPrintable(file.fileName()));
        return QString();
    }
    return file.fileName();
}
