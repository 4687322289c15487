#include "clipboardpaste.h"

#include "imagefiles.h"
#include "imageheader.h"
#include "upload/trace.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QMimeData>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const char kGnomeCopiedFiles[] = "x-special/gnome-copied-files";
const char kFolderTemplate[] = "quorbel-paste-XXXXXX";
const char kNameStamp[] = "yyyyMMdd-HHmmss";
// A picture is decoded only up to this many pixels (512 MiB at 32 bits a pixel); a larger
// claim in a header is refused before anything is allocated for it.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 27;
// Qt's PNG writer maps this quality to zlib's fastest level: a 4K screenshot is written in
// two thirds of the default's time at the same size.
constexpr int kPngQuality = 80;

// GNOME's form: "copy" or "cut", then one URI a line. Either way the files stay where they
// are: they are read, never moved.
QList<QUrl> gnomeCopiedFiles(const QByteArray &data)
{
    QList<QByteArray> lines = data.split('\n');
    const auto clean = [](QByteArray line) {
        while (line.endsWith('\0'))
            line.chop(1);
        return line.trimmed();
    };
    if (lines.isEmpty())
        return {};
    const QByteArray action = clean(lines.takeFirst());
    if (action != "copy" && action != "cut")
        return {};
    QList<QUrl> urls;
    for (const QByteArray &line : qAsConst(lines)) {
        const QByteArray uri = clean(line);
        if (!uri.isEmpty())
            urls << QUrl::fromEncoded(uri);
    }
    return urls;
}

// The image as the clipboard offers it, still encoded: on X11 asking for the decoded image
// decodes it on the GUI thread. PNG first, as screenshot tools offer it; never SVG, whose
// pixels are the renderer's and not the image's.
QByteArray encodedImage(const QMimeData &mime)
{
    const QStringList offered = mime.formats();
    QStringList candidates {QStringLiteral("image/png")};
    for (const QString &format : offered) {
        if (format.startsWith(QLatin1String("image/")) && format != QLatin1String("image/svg+xml"))
            candidates << format;
    }
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString &format : qAsConst(candidates)) {
        if (offered.contains(format) && readable.contains(format.toLatin1())) {
            const QByteArray bytes = mime.data(format);
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    return {};
}

} // namespace

// Either the clipboard's decoded image (in-process, nothing to decode) or its encoded bytes.
struct ClipboardPaste::Picture
{
    QImage image;
    QByteArray encoded;
};

namespace {

// On the writing thread: decodes if need be and writes the PNG whole or not at all. Empty
// when written, else why not.
QString writePng(const QImage &decoded, const QByteArray &encoded, const QString &path)
{
    QImage image = decoded;
    if (image.isNull()) {
        QBuffer buffer;
        buffer.setData(encoded);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = ImageHeader::decodedSize(reader);
        if (!size.isValid())
            return QStringLiteral("剪贴板里的图片无法读取");
        if (qint64(size.width()) * size.height() > kMaxDecodedPixels)
            return QStringLiteral("剪贴板里的图片过大: %1x%2").arg(size.width()).arg(size.height());
        image = reader.read();
        if (image.isNull())
            return QStringLiteral("剪贴板里的图片无法读取: ") + reader.errorString();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    writer.setQuality(kPngQuality);
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

ClipboardPaste::ClipboardPaste(QObject *parent) : QObject(parent)
{
    pool.setMaxThreadCount(1);
}

ClipboardPaste::~ClipboardPaste()
{
    // A writer still running would put its file into the folder while it is being removed.
    pool.waitForDone();
}

void ClipboardPaste::paste(const QMimeData *mime)
{
    if (!mime)
        return;
    QList<QUrl> files = mime->hasUrls() ? mime->urls() : QList<QUrl>();
    if (files.isEmpty() && mime->hasFormat(QLatin1String(kGnomeCopiedFiles)))
        files = gnomeCopiedFiles(mime->data(QLatin1String(kGnomeCopiedFiles)));
    // A browser's "copy image" may offer the image's web address beside the image.
    const bool anyLocal = std::any_of(files.cbegin(), files.cend(),
        [](const QUrl &url) { return !ImageFiles::localPath(url).isEmpty(); });
    if (anyLocal) {
        emit filesPasted(files);
        return;
    }

    Picture picture;
    picture.encoded = encodedImage(*mime);
    if (picture.encoded.isEmpty() && mime->hasImage())
        picture.image = qvariant_cast<QImage>(mime->imageData());
    if (!picture.encoded.isEmpty() || !picture.image.isNull())
        write(picture);
    else if (!files.isEmpty())
        emit filesPasted(files); // each refused with the drop's reason
}

void ClipboardPaste::write(const Picture &picture)
{
    if (!folder) {
        auto made = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QLatin1String(kFolderTemplate)));
        // Made so already where the system has modes; this is what the folder must be.
        if (!made->isValid()
            || !QFile::setPermissions(made->path(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            traceLine(QStringLiteral("无法建立粘贴图片的文件夹, 不粘贴: ") + made->errorString());
            return;
        }
        folder = std::move(made);
    }
    const QString path = reservePath();
    const QImage image = picture.image;
    const QByteArray encoded = picture.encoded;
    pool.start([this, image, encoded, path] {
        const QString failure = writePng(image, encoded, path);
        // This object outlives the writer: its destructor waits for it.
        QMetaObject::invokeMethod(
            this, [this, path, failure] { written(path, failure); }, Qt::QueuedConnection);
    });
}

QString ClipboardPaste::reservePath()
{
    const QString stem
        = QStringLiteral("paste-") + QLocale::c().toString(clock(), QLatin1String(kNameStamp));
    QString name = stem + QStringLiteral(".png");
    for (int n = 2; takenNames.contains(name) || QFileInfo::exists(folder->filePath(name)); ++n)
        name = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".png");
    takenNames.insert(name);
    return folder->filePath(name);
}

void ClipboardPaste::written(const QString &path, const QString &failure)
{
    if (!failure.isEmpty()) {
        traceLine(QStringLiteral("粘贴的图片没有写成, 不添加: ") + failure);
        return;
    }
    traceLine(QStringLiteral("粘贴的图片已写入: ") + path);
    emit filesPasted({QUrl::fromLocalFile(path)});
}
