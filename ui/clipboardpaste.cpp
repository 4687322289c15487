#include "clipboardpaste.h"

#include "imagefiles.h"
#include "pastedimage.h"
#include "upload/trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const char kUriList[] = "text/uri-list";
const char kGnomeCopiedFiles[] = "x-special/gnome-copied-files";
const char kQtImage[] = "application/x-qt-image";
const char kPng[] = "image/png";
// The process's id in the name tells a later start whose folder it is.
const char kFolderTemplate[] = "quorbel-paste-%1-XXXXXX";
const char kFolderPattern[] = R"(^quorbel-paste-(\d+)-[^-]+$)";
const char kNameStamp[] = "yyyyMMdd-HHmmss";

QByteArray clean(QByteArray line)
{
    while (line.endsWith('\0'))
        line.chop(1);
    return line.trimmed();
}

// One URI a line; lines starting with '#' are comments.
QList<QUrl> uriList(const QByteArray &data)
{
    QList<QUrl> urls;
    for (const QByteArray &line : data.split('\n')) {
        const QByteArray uri = clean(line);
        if (!uri.isEmpty() && !uri.startsWith('#'))
            urls << QUrl::fromEncoded(uri);
    }
    return urls;
}

// GNOME's form: "copy" or "cut", then one URI a line. Either way the files stay where they
// are: they are read, never moved.
QList<QUrl> gnomeCopiedFiles(const QByteArray &data)
{
    const int firstEnd = data.indexOf('\n');
    const QByteArray action = clean(data.left(firstEnd));
    if (firstEnd < 0 || (action != "copy" && action != "cut"))
        return {};
    return uriList(data.mid(firstEnd + 1));
}

// The one image type to ask for, still encoded: PNG first, as screenshot tools offer it; never
// SVG, whose pixels are the renderer's and not the image's. A decoded image only from this
// process: from another owner Qt would decode it on the GUI thread, past any bound.
QString imageType(const QMimeData &mime, const QStringList &offered)
{
    if (offered.contains(QLatin1String(kPng)))
        return QLatin1String(kPng);
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString &format : offered) {
        if (format.startsWith(QLatin1String("image/")) && format != QLatin1String("image/svg+xml")
            && readable.contains(format.toLatin1()))
            return format;
    }
    if (offered.contains(QLatin1String(kQtImage)) && !mime.inherits("QInternalMimeData"))
        return QLatin1String(kQtImage);
    return QString();
}

QString filesType(const QStringList &offered)
{
    for (const char *type : {kUriList, kGnomeCopiedFiles}) {
        if (offered.contains(QLatin1String(type)))
            return QLatin1String(type);
    }
    return QString();
}

void traceNoAnswer(const QString &type)
{
    traceLine(QStringLiteral("剪贴板没有给出 %1 的数据, 不粘贴").arg(type));
}

} // namespace

// Either the clipboard's decoded image (in-process, nothing to decode) or its encoded bytes.
struct ClipboardPaste::Picture
{
    QImage image;
    QByteArray encoded;
};

ClipboardPaste::ClipboardPaste(QObject *parent) : QObject(parent)
{
    pool.setMaxThreadCount(1);
}

ClipboardPaste::~ClipboardPaste()
{
    // Closing must not wait for pictures nobody will upload; the one being written stops at
    // its next block. A writer still running would put its file into the folder being removed.
    stopping = true;
    if (waiting > 0)
        traceLine(QStringLiteral("窗口关闭, 不再写 %1 张粘贴的图片").arg(waiting));
    pool.clear();
    pool.waitForDone();
}

void ClipboardPaste::paste(const QMimeData *mime)
{
    if (!mime)
        return;
    const QStringList offered = mime->formats();
    const QString image = imageType(*mime, offered);
    const QString listType = filesType(offered);
    if (listType.isEmpty()) {
        if (!image.isEmpty())
            pasteImage(*mime, image);
        return;
    }
    const QByteArray listed = mime->data(listType);
    if (listed.isEmpty()) {
        traceNoAnswer(listType);
        return;
    }
    const QList<QUrl> files
        = listType == QLatin1String(kUriList) ? uriList(listed) : gnomeCopiedFiles(listed);
    const bool anyLocal = std::any_of(files.cbegin(), files.cend(),
        [](const QUrl &url) { return !ImageFiles::localPath(url).isEmpty(); });
    // A browser's "copy image" may offer the image's web address beside the image. Its owner
    // has just answered, so asking again for the image is no second wait on a silent owner.
    if (!anyLocal && !image.isEmpty() && pasteImage(*mime, image))
        return;
    if (!files.isEmpty())
        emit filesPasted(files); // each refused with the drop's reason unless it is local
}

bool ClipboardPaste::pasteImage(const QMimeData &mime, const QString &type)
{
    Picture picture;
    if (type == QLatin1String(kQtImage))
        picture.image = qvariant_cast<QImage>(mime.imageData());
    else
        picture.encoded = mime.data(type);
    if (picture.image.isNull() && picture.encoded.isEmpty()) {
        traceNoAnswer(type);
        return false;
    }
    write(picture);
    return true;
}

void ClipboardPaste::write(const Picture &picture)
{
    if (!folder) {
        auto made = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath())
                .filePath(
                    QString::fromLatin1(kFolderTemplate).arg(QCoreApplication::applicationPid())));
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
    ++waiting;
    const QImage image = picture.image;
    const QByteArray encoded = picture.encoded;
    pool.start([this, image, encoded, path] {
        const QString failure = PastedImage::write(image, encoded, path, stopping);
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
    --waiting;
    if (!failure.isEmpty()) {
        traceLine(QStringLiteral("粘贴的图片没有写成, 不添加: ") + failure);
        return;
    }
    traceLine(QStringLiteral("粘贴的图片已写入: ") + path);
    emit filesPasted({QUrl::fromLocalFile(path)});
}

void ClipboardPaste::removeAbandonedFolders(const Abandoned &abandoned)
{
    const QRegularExpression pattern {QLatin1String(kFolderPattern)};
    const QFileInfoList folders = QDir(QDir::tempPath())
                                      .entryInfoList({QStringLiteral("quorbel-paste-*")},
                                          QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        const QRegularExpressionMatch match = pattern.match(folder.fileName());
        const qint64 pid = match.captured(1).toLongLong();
        if (!match.hasMatch() || folder.isSymLink() || pid == QCoreApplication::applicationPid()
            || !abandoned(folder, pid))
            continue;
        if (QDir(folder.filePath()).removeRecursively())
            traceLine(QStringLiteral("已删除结束了的窗口留下的粘贴文件夹: ") + folder.filePath());
    }
}
