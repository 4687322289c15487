#ifndef UPLOADRESULT_H
#define UPLOADRESULT_H

#include "uploadfailure.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

// What one upload came to, read once: the link, or why there is none, with the relay's object
// as it came. The client makes it, the worker hands it on, and the window and the command line
// both take it, so no two of them can read a reply differently.
struct UploadResult
{
    int serial = -1; // the job's row serial, as queued (UploadJob::rows)
    QString host; // the host code the file was sent to and the reply was read with
    std::optional<QString> link; // set exactly when the upload succeeded
    UploadFailure failure = UploadFailure::None; // why not, otherwise
    QString relayMessage; // a refusal's `msg`, when the relay gave one
    bool locationRemoved = false;
    QByteArray sha256; // of the bytes sent (location removed), when they all went
    qint64 sentSize = -1;
    QDateTime fileModified; // UTC
    QVariantMap reply; // the relay's object as it came; empty when none came

    bool succeeded() const { return link.has_value(); }
    // Whether the relay's JSON object came: a link, or a refusal by the reading rule.
    bool hasReply() const;
    // Short words for why it failed; empty for a success.
    QString chineseReason() const;
    QString englishReason() const;
};
Q_DECLARE_METATYPE(UploadResult)

#endif // UPLOADRESULT_H
