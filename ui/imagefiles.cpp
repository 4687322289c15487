/*
 * One list of wildcards is both handed out as text and compiled for testing names, so the two
 * cannot disagree; file URLs are separately turned into local paths.
 */
#include "imagefiles.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVector>

namespace {

// "*jpeg" has no dot: it takes "photo.xjpeg" too, as the dialog always has.
const char *const kImagePatterns[] = {"*.xbm", "*.tif", "*.pjp", "*.pjpeg", "*.jfif", "*.webp",
    "*.ico", "*.tiff", "*.bmp", "*.svg", "*.svgz", "*.jpg", "*jpeg", "*.gif", "*.png"};

const QVector<QRegularExpression> &expressions()
{
    // Built on the first call and kept, so testing thousands of names compiles the patterns once.
    static const QVector<QRegularExpression> compiled = [] {
        QVector<QRegularExpression> list;
        // The converted wildcard is anchored at both ends: "*.png" takes "a.PNG" but not
        // "a.png.txt".
        for (const char *pattern : kImagePatterns) {
            list.append(QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(QLatin1String(pattern)),
                QRegularExpression::CaseInsensitiveOption));
        }
        return list;
    }();
    return compiled;
}

} // namespace

namespace ImageFiles {

QStringList patterns()
{
    QStringList list;
    for (const char *pattern : kImagePatterns)
        list << QLatin1String(pattern);
    return list;
}

// Expects a bare name: "*" does not cross a slash, so a full path fails.
bool matches(const QString &fileName)
{
    for (const QRegularExpression &expression : expressions()) {
        if (expression.match(fileName).hasMatch())
            return true;
    }
    return false;
}

QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    // Qt keeps any host in the path it gives ("//localhost/tmp/x.png").
    QUrl here = url;
    here.setHost(QString());
    return here.toLocalFile();
}

} // namespace ImageFiles
