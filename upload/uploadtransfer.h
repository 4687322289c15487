#ifndef UPLOADTRANSFER_H
#define UPLOADTRANSFER_H

#include "location/locationscrubber.h"
#include "transferwatchdog.h"
#include "uploadfailure.h"

#include <QByteArray>
#include <QVector>

#include <curl/curl.h>

class ReadAhead;

// One request in flight: the file it sends, the reply it gathers and what curl's callbacks
// found wrong. The callbacks take the transfer as their `userdata`.
struct UploadTransfer
{
    ReadAhead *file = nullptr; // the file, read ahead with the location blanked
    qint64 declared = 0; // the file part's size, fixed when the form was built
    qint64 sent = 0; // file bytes handed to curl so far
    QVector<BytePatch> patches; // what goes in place of the location, as the bytes pass
    QByteArray body;
    bool replyTooLarge = false;
    UploadFailure abortedFor = UploadFailure::None;
    TransferWatchdog watchdog;

    static size_t writeReply(char *data, size_t size, size_t count, void *userdata);
    static size_t readFile(char *buffer, size_t size, size_t count, void *userdata);
    static int seekFile(void *userdata, curl_off_t offset, int origin);
};

#endif // UPLOADTRANSFER_H
