#include "uploadresult.h"

#include "uploadoutcome.h"
#include "uploadreply.h"

UploadResult UploadResult::from(const UploadOutcome &outcome, const QString &host, int rows)
{
    UploadResult result;
    result.rows = rows;
    result.host = host;
    result.locationRemoved = outcome.locationRemoved;
    result.reply = outcome.reply;
    if (!outcome.hasReply()) {
        result.failure = outcome.failure;
        return result;
    }
    const UploadReply::Reading reading = UploadReply::read(outcome.reply, host);
    result.link = reading.link;
    result.failure = reading.refusal;
    result.relayMessage = reading.relayMessage;
    return result;
}

QString UploadResult::chineseReason() const
{
    return UploadFailureText::chinese(failure, relayMessage);
}

QString UploadResult::englishReason() const
{
    return UploadFailureText::english(failure, relayMessage);
}
