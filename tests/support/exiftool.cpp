/*
 * Runs exiftool and ImageMagick's convert for the tests, to read tags and pixels and to draw
 * photos. Exiftool::run() feeds one long-lived exiftool through its standard input, started on
 * first use and again after it gave no answer; tags() builds on it, and locationTags() filters an
 * object such as tags() returns. pixels() and drawPhoto() start a convert process for each call.
 * Both ways report failure as a null QByteArray and success without output as an empty one that is
 * not null, so callers must test isNull().
 */
#include "exiftool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kRunLimitMs = 60000;

QByteArray runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(kRunLimitMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(kRunLimitMs);
        qWarning("%s %s failed", qPrintable(program), qPrintable(arguments.join(' ')));
        return QByteArray();
    }
    QByteArray out = process.readAllStandardOutput();
    // convert prints nothing when it writes a file, and drawPhoto() would take a null array for a
    // failure.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

// One exiftool for the whole test run (-stay_open): perl and its tag tables load once instead of
// at every call, which cost a tenth of a second each. Each command ends with its exit status.
class ResidentExiftool
{
public:
    ~ResidentExiftool()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("-stay_open\nFalse\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(kRunLimitMs)) {
            process.kill();
            process.waitForFinished(kRunLimitMs);
        }
    }

    QByteArray run(const QStringList &arguments)
    {
        if (process.state() == QProcess::NotRunning) {
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QStringLiteral("exiftool"), {"-stay_open", "True", "-@", "-"});
            if (!process.waitForStarted(kRunLimitMs))
                return failed(arguments);
        }
        QByteArray command;
        // exiftool reads one argument per line here, so an argument must not contain a line break.
        for (const QString &argument : arguments)
            command += argument.toUtf8() + '\n';
        // -echo3 prints its text after the command's own output, with ${status} replaced by the
        // exit status. A good answer thus ends in the mark and 0, then {ready} on a line of its
        // own.
        process.write(command + "-echo3\n" + kStatusMark + "${status}\n-execute\n");
        // -q leaves out the "{ready}" that otherwise ends each answer.
        const QByteArray end = arguments.contains(QLatin1String("-q")) ? "\n" : "\n{ready}\n";
        QByteArray out;
        const QDeadlineTimer deadline(kRunLimitMs);
        int mark = -1;
        while ((mark = statusAt(out, end)) < 0) {
            // remainingTime() keeps one limit for the whole answer, however many pieces it comes
            // in.
            if (process.state() != QProcess::Running
                || !process.waitForReadyRead(int(deadline.remainingTime())))
                return failed(arguments);
            out += process.readAllStandardOutput();
        }
        out.chop(end.size());
        if (out.mid(mark + int(qstrlen(kStatusMark))) != "0") {
            qWarning("exiftool %s failed", qPrintable(arguments.join(' ')));
            return QByteArray();
        }
        out.truncate(mark);
        if (out.isNull())
            out = QByteArray("");
        return out;
    }

private:
    static constexpr char kStatusMark[] = "=quorbel-exiftool-status=";

    // Where the status line starts once `out` holds the whole answer, the line and then `end`;
    // -1 before.
    static int statusAt(const QByteArray &out, const QByteArray &end)
    {
        if (!out.endsWith(end))
            return -1;
        // With -q the end is a bare line feed, which a partial read may end in as well, so the
        // mark and digits right up to the end must be there too.
        const int mark = out.lastIndexOf(kStatusMark);
        if (mark < 0)
            return -1;
        const QByteArray status = out.mid(mark + int(qstrlen(kStatusMark)),
            out.size() - end.size() - mark - int(qstrlen(kStatusMark)));
        for (const char c : status) {
            if (c < '0' || c > '9')
                return -1;
        }
        return status.isEmpty() ? -1 : mark;
    }

    // No answer, or not one this reads: the next command starts a fresh exiftool.
    QByteArray failed(const QStringList &arguments)
    {
        qWarning("exiftool %s gave no answer", qPrintable(arguments.join(' ')));
        // Killed, or a late answer could be read as that of the next command.
        process.kill();
        process.waitForFinished(kRunLimitMs);
        return QByteArray();
    }

    QProcess process;
};

ResidentExiftool *resident = nullptr;

} // namespace

namespace Exiftool {

QByteArray run(const QStringList &arguments)
{
    // Ended with the application, while Qt can still wait for a process.
    if (!resident) {
        resident = new ResidentExiftool;
        qAddPostRoutine([] {
            delete resident;
            resident = nullptr;
        });
    }
    return resident->run(arguments);
}

QJsonObject tags(const QString &path)
{
    const QByteArray json = run({"-j", "-a", "-u", "-G1", "-n", path});
    // One path gives an array of one object; a failed run gives an empty object.
    QJsonObject all = QJsonDocument::fromJson(json).array().first().toObject();
    for (const QString &key : all.keys()) {
        // These describe the file on disk and the tool, so they can differ between copies with the
        // same metadata.
        if (key == QLatin1String("SourceFile") || key.startsWith(QLatin1String("System:"))
            || key == QLatin1String("ExifTool:ExifToolVersion"))
            all.remove(key);
    }
    return all;
}

QStringList locationTags(const QJsonObject &tags)
{
    QStringList found;
    for (const QString &key : tags.keys()) {
        // Either case, so a drone's GpsLatitude is found; the group before the colon is searched
        // too.
        if (key.contains(QLatin1String("GPS"), Qt::CaseInsensitive))
            found << key;
    }
    return found;
}

QByteArray pixels(const QString &path)
{
    // Raw bytes, four for each pixel, without a header: 96 by 64 pixels give 24576. Metadata is
    // not part of them, nor are width and height.
    return runProgram(QStringLiteral("convert"), {path, "-depth", "8", "rgba:-"});
}

bool drawPhoto(const QString &path, const QStringList &convertOptions)
{
    QImage image(96, 64, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(30, 90, 160));
    painter.fillRect(10, 8, 40, 30, QColor(230, 200, 40));
    painter.setPen(Qt::white);
    painter.drawEllipse(QPoint(70, 40), 16, 12);
    painter.end();
    QTemporaryDir scratch;
    const QString png = scratch.filePath(QStringLiteral("drawn.png"));
    if (!scratch.isValid() || !image.save(png))
        return false;
    return !runProgram(QStringLiteral("convert"), QStringList {png} << convertOptions << path)
                .isNull();
}

} // namespace Exiftool
