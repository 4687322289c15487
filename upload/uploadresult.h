#ifndef UPLOADRESULT_H
#define UPLOADRESULT_H

#include "uploadfailure.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

struct UploadOutcome;

// What one upload came to, read once: the link, or why there is none. The window and the
// command line both take this, so the two cannot read a reply differently.
struct UploadResult
{
    int rows = -1; // the job's rows, as queued
    QString host; // the host code the file was sent to and the reply was read with
    std::optional<QString> link; // set exactly when the upload succeeded
    UploadFailure failure = UploadFailure::None; // why not, otherwise
    QString relayMessage; // a refusal's `msg`, when the relay gave one
    bool locationRemoved = false;
    QVariantMap reply; // the relay's object as it came; empty when none came

    // The one reading: no reply gives its cause, a reply is read with `host`.
    static UploadResult from(const UploadOutcome &outcome, const QString &host, int rows = -1);

    bool succeeded() const { return link.has_value(); }
    // Short words for why it failed; empty for a success.
    QString chineseReason() const;
    QString englishReason() const;
};
Q_DECLARE_METATYPE(UploadResult)

#endif // UPLOADRESULT_H
