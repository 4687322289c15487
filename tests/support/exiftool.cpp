#include "exiftool.h"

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
    if (out.isNull())
        out = QByteArray("");
    return out;
}

} // namespace

namespace Exiftool {

QByteArray run(const QStringList &arguments)
{
    return runProgram(QStringLiteral("exiftool"), arguments);
}

QJsonObject tags(const QString &path)
{
    const QByteArray json = run({"-j", "-a", "-u", "-G1", "-n", path});
    QJsonObject all = QJsonDocument::fromJson(json).array().first().toObject();
    for (const QString &key : all.keys()) {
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
        if (key.contains(QLatin1String("GPS"), Qt::CaseInsensitive))
            found << key;
    }
    return found;
}

QByteArray pixels(const QString &path)
{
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
