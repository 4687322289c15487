// GET /i/<sha256>.<ext>: a stored image from the data directory.
#include "relayservice.h"

#include "imagesniffer.h"
#include "replies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A stored SVG is the uploader's markup and may carry script: opened directly, it runs in an
// origin of its own with nothing allowed.
bool mayHoldScript(const std::string &extension)
{
    return extension == imageExtension(ImageKind::Svg)
        || extension == imageExtension(ImageKind::Svgz);
}

} // namespace

void RelayService::handleImage(const Request &req, Response &res)
{
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{64}\\.[a-z]+$"));
    const QString name = QString::fromStdString(req.matches[1].str());
    if (!valid.match(name).hasMatch()) {
        Replies::setRefusal(res, 404);
        return;
    }
    const QString path = QDir(uploadConfig_.dataDir).filePath(name);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() <= 0) {
        Replies::setRefusal(res, 404);
        return;
    }
    const std::string extension = name.section(QLatin1Char('.'), 1).toStdString();
    res.status = 200;
    // X-Content-Type-Options: nosniff is on every answer (the server's default headers).
    if (mayHoldScript(extension))
        res.set_header("Content-Security-Policy", "sandbox");
    res.set_content(file.readAll().toStdString(), mimeTypeForExtension(extension));
}
