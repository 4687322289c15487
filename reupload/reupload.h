#ifndef REUPLOAD_H
#define REUPLOAD_H

#include "history/historyentry.h"
#include "upload/uploadresult.h"

#include <QString>

class HistoryStore;
class UploadClient;

// Why a file was not sent again, or its upload gave no link.
enum class ReuploadRefusal {
    None,
    FileMissing, // no longer a readable file at its path
    FileChanged, // its bytes are not those that were sent
    NoChecksum, // the entry holds no checksum to compare with
    UploadFailed, // sent, and no link came: see `upload`
    NotRecorded, // a link came, and the history could not take it
};

struct ReuploadResult
{
    ReuploadRefusal refusal = ReuploadRefusal::None;
    UploadResult upload; // the upload's own result, when one was sent
    HistoryEntry entry; // the new entry, recorded, on success
    QString detail; // what the refusal is about: a path, the database's error

    bool succeeded() const { return refusal == ReuploadRefusal::None; }
    QString englishReason() const;
    QString chineseReason() const;
};

// Sending a file again for a link that died, shared by quorbel-history and the window.
namespace Reupload {

// The first host in catalogue order that is not `droppedBy`.
QString defaultHost(const QString &droppedBy);

// Blocking: run it off the GUI thread. Sends the file again when it is still at `old.path` and
// the bytes that would go have `old.sha256`; through `client`, so its location goes as always.
// The new link is recorded in `store` as the successor of `old`.
ReuploadResult run(const HistoryEntry &old, const QString &host, UploadClient &client,
    HistoryStore &store, const QString &program);

// The SHA-256 of `path` as it would be sent (with the location blanked when
// `locationRemoved`), or empty when it cannot be read whole or its location cannot be blanked.
QByteArray sha256ToSend(const QString &path, bool locationRemoved);

} // namespace Reupload

#endif // REUPLOAD_H
