/*
 * Sends a file again in place of an earlier upload, provided that hashing it now gives the
 * checksum kept in the old entry. The run goes through its checks in order: the file is there, a
 * checksum was kept, the hash agrees. Then it uploads and records the new entry. The first step
 * that fails sets the refusal and ends the run, and the two reason methods turn that refusal into
 * text.
 */
#include "reupload.h"

#include "uploadrecord.h"

#include "history/historystore.h"
#include "location/locationscrubber.h"
#include "upload/hostcatalogue.h"
#include "upload/uploadclient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kReadBytes = 1024 * 1024;

} // namespace

QString ReuploadResult::englishReason() const
{
    switch (refusal) {
    case ReuploadRefusal::None:
        return QString();
    case ReuploadRefusal::FileMissing:
        return QStringLiteral("file is no longer at ") + detail;
    case ReuploadRefusal::FileChanged:
        return QStringLiteral("file has changed since it was sent: ") + detail;
    case ReuploadRefusal::NoChecksum:
        return QStringLiteral("no checksum was recorded for this upload");
    case ReuploadRefusal::UploadFailed:
        return upload.englishReason();
    case ReuploadRefusal::NotRecorded:
        return QStringLiteral("uploaded, but the history could not record it: ") + detail;
    }
    return QString();
}

QString ReuploadResult::chineseReason() const
{
    switch (refusal) {
    case ReuploadRefusal::None:
        return QString();
    case ReuploadRefusal::FileMissing:
        return QStringLiteral("文件已不在原处");
    case ReuploadRefusal::FileChanged:
        return QStringLiteral("文件已被改动");
    case ReuploadRefusal::NoChecksum:
        return QStringLiteral("没有记录文件校验值");
    case ReuploadRefusal::UploadFailed:
        return upload.chineseReason();
    case ReuploadRefusal::NotRecorded:
        return QStringLiteral("已上传, 但无法写入上传记录");
    }
    return QString();
}

namespace Reupload {

// Gives an empty string when the catalogue holds no other host.
QString defaultHost(const QString &droppedBy)
{
    for (const QString &code : HostCatalogue::codes()) {
        if (code != droppedBy)
            return code;
    }
    return QString();
}

QByteArray sha256ToSend(const QString &path, bool locationRemoved)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QVector<BytePatch> patches;
    if (locationRemoved) {
        const LocationScrubber::Result location = LocationScrubber::scan(file);
        // The scan may have moved the read position, so the file goes back to its start; otherwise
        // the hash could miss leading bytes.
        if (location.finding == LocationScrubber::Finding::NotRemovable
            || location.finding == LocationScrubber::Finding::Uncertain || !file.seek(0))
            return QByteArray();
        patches = location.patches;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(int(kReadBytes), Qt::Uninitialized);
    // `at` is the file offset of the buffer's first byte, which lets apply() place patches found
    // in the whole file. Read in full chunks, 2.5 MiB passes at 0, 1048576 and 2097152, and the
    // fourth read gives 0 and ends the loop.
    for (qint64 at = 0;;) {
        const qint64 got = file.read(buffer.data(), kReadBytes);
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        LocationScrubber::apply(patches, at, buffer.data(), got);
        hash.addData(buffer.constData(), int(got));
        at += got;
    }
    return hash.result();
}

ReuploadResult run(const HistoryEntry &old, const QString &host, UploadClient &client,
    HistoryStore &store, const QString &program)
{
    ReuploadResult result;
    result.detail = old.path;
    if (!QFileInfo(old.path).isFile()) {
        result.refusal = ReuploadRefusal::FileMissing;
        return result;
    }
    if (old.sha256.isEmpty()) {
        result.refusal = ReuploadRefusal::NoChecksum;
        return result;
    }
    // A file that cannot be read or blanked gives an empty hash and is refused here too. That
    // relies on the check above: two empty values would compare equal.
    if (sha256ToSend(old.path, old.locationRemoved) != old.sha256) {
        result.refusal = ReuploadRefusal::FileChanged;
        return result;
    }
    // The client belongs to the caller and may hold another setting.
    client.setKeepLocation(false);
    result.upload = client.send(old.path, host);
    if (!result.upload.succeeded()) {
        result.refusal = ReuploadRefusal::UploadFailed;
        return result;
    }
    result.entry = UploadRecord::entryFor(result.upload, old.path, program);
    result.entry.predecessor = old.id;
    const std::optional<qint64> id = store.open() ? store.record(result.entry) : std::nullopt;
    if (!id) {
        // The upload stands, so its link stays in `result.upload`, while `detail` changes from the
        // path to the store's error.
        result.refusal = ReuploadRefusal::NotRecorded;
        result.detail = store.errorText();
        return result;
    }
    result.entry.id = *id;
    return result;
}

} // namespace Reupload
