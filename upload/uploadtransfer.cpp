#include "uploadtransfer.h"

#include "readahead.h"

#include "uploadclient.h"

#include <QFile>

size_t UploadTransfer::writeReply(char *data, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<UploadTransfer *>(userdata);
    const size_t bytes = size * count;
    if (qint64(t->body.size()) + qint64(bytes) > UploadClient::kMaxReplyBytes) {
        t->replyTooLarge = true;
        return 0; // makes curl fail the transfer
    }
    t->body.append(data, int(bytes));
    return bytes;
}

// Never more than the declared size, so a growing file cannot overrun its Content-Length;
// a file that ends early has shrunk, and waiting for the missing bytes would only stall.
size_t UploadTransfer::readFile(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<UploadTransfer *>(userdata);
    const qint64 wanted = qMin(qint64(size * count), t->declared - t->sent);
    if (wanted <= 0)
        return 0;
    const qint64 got = t->file->read(buffer, wanted);
    if (got < 0) {
        t->abortedFor = UploadFailure::FileUnreadable;
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        t->abortedFor = UploadFailure::FileChanged;
        return CURL_READFUNC_ABORT;
    }
    t->sent += got;
    return size_t(got);
}

// curl rewinds when it resends a body on a reused connection.
int UploadTransfer::seekFile(void *userdata, curl_off_t offset, int origin)
{
    auto *t = static_cast<UploadTransfer *>(userdata);
    if (origin != SEEK_SET || offset < 0 || offset > t->declared)
        return CURL_SEEKFUNC_CANTSEEK;
    if (!t->file->seek(qint64(offset)))
        return CURL_SEEKFUNC_FAIL;
    t->sent = qint64(offset);
    return CURL_SEEKFUNC_OK;
}
