/*
 * Builds history values from what the upload code reports: an entry from an upload's result, and a
 * stored state from a link check's verdict.
 */
#include "uploadrecord.h"

#include "upload/uploadresult.h"

#include <QFileInfo>

namespace UploadRecord {

HistoryEntry entryFor(const UploadResult &result, const QString &file, const QString &program)
{
    const QFileInfo info(file);
    HistoryEntry e;
    e.time = QDateTime::currentDateTimeUtc();
    e.path = info.absoluteFilePath();
    e.name = info.fileName();
    // Size, time and checksum come from the result, since the file on disk may have changed after
    // it was sent.
    e.size = result.sentSize;
    e.mtime = result.fileModified;
    e.sha256 = result.sha256;
    e.host = result.host;
    e.link = result.link.value_or(QString());
    e.locationRemoved = result.locationRemoved;
    e.program = program;
    return e;
}

CheckState stateOf(LinkChecker::Verdict verdict)
{
    switch (verdict) {
    case LinkChecker::Verdict::Alive:
        return CheckState::Alive;
    case LinkChecker::Verdict::Dead:
        return CheckState::Dead;
    case LinkChecker::Verdict::Unreachable:
        break;
    }
    return CheckState::Unreachable;
}

} // namespace UploadRecord
