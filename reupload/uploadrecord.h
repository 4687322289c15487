#ifndef UPLOADRECORD_H
#define UPLOADRECORD_H

#include "history/historyentry.h"
#include "upload/linkchecker.h"

class QString;
struct UploadResult;

// The history entry of an upload that got a link.
namespace UploadRecord {

// `file` as it was sent (made absolute); `program` names the sender.
HistoryEntry entryFor(const UploadResult &result, const QString &file, const QString &program);

// What a check's verdict is in the record.
CheckState stateOf(LinkChecker::Verdict verdict);

} // namespace UploadRecord

#endif // UPLOADRECORD_H
