/*
 * Tells failures read from a relay's object from those where none came, and fetches the words for
 * either.
 */
#include "uploadresult.h"

bool UploadResult::hasReply() const
{
    switch (failure) {
    case UploadFailure::None:
    case UploadFailure::Refused:
    case UploadFailure::NoLink:
    case UploadFailure::BadLink:
        return true;
    default:
        // A failure not listed above counts as no reply.
        return false;
    }
}

QString UploadResult::chineseReason() const
{
    return UploadFailureText::chinese(failure, relayMessage);
}

QString UploadResult::englishReason() const
{
    return UploadFailureText::english(failure, relayMessage);
}
