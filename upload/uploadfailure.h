#ifndef UPLOADFAILURE_H
#define UPLOADFAILURE_H

#include <QMetaType>
#include <QString>

// Why an upload gave no link: either no usable reply came (the first group), or the reply was
// a refusal by the reading rule (the last three).
enum class UploadFailure {
    None,
    FileUnreadable,
    FileChanged, // the file shrank while it was being sent
    ProxyUnreachable,
    ProxyAuthRequired, // the proxy answered 407, with or without credentials
    RelayUnreachable, // name resolution or connection
    TlsFailed,
    Stalled, // no byte moved within the inactivity limit while the body was being sent
    SendTooSlow, // the body went slower than the minimum rate
    ReplyTooSlow, // the whole reply did not come within its limit
    ConnectionLost, // the connection broke while sending or receiving
    ReplyTooLarge,
    NotJsonObject,
    Aborted, // cancelled by our side
    ClientError, // the request could not be built
    LocationNotRemovable, // the file has a location that cannot be blanked; nothing was sent
    Refused, // the relay's own refusal; its message goes with it
    NoLink, // "success" without a link for the host that was asked
    BadLink, // a "link" that is not an http(s) URL
};
Q_DECLARE_METATYPE(UploadFailure)

namespace UploadFailureText {

// Short words for the user. `relayMessage` is the refusal's `msg`, used for Refused only.
QString chinese(UploadFailure failure, const QString &relayMessage = QString());
QString english(UploadFailure failure, const QString &relayMessage = QString());

} // namespace UploadFailureText

#endif // UPLOADFAILURE_H
