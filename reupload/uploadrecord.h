#ifndef UPLOADRECORD_H
#define UPLOADRECORD_H

#include "history/historyentry.h"

class QString;
struct UploadResult;

// The history entry of an upload that got a link.
namespace UploadRecord {

// `file` as it was sent (made absolute); `program` names the sender.
HistoryEntry entryFor(const UploadResult &result, const QString &file, const QString &program);

} // namespace UploadRecord

#endif // UPLOADRECORD_H
