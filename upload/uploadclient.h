#ifndef UPLOADCLIENT_H
#define UPLOADCLIENT_H

#include "relayendpoint.h"
#include "uploadlimits.h"
#include "uploadresult.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Sends images to the relay, one blocking request at a time, over one reused connection.
// Lives on the thread that uses it. Proxies come from the environment, as for curl.
class UploadClient
{
public:
    // A larger body is no reply: the relay's answers are a few hundred bytes.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    // Bytes of the request body sent so far and its whole size; called on the uploading
    // thread, often: throttle before doing anything costly.
    using ProgressHandler = std::function<void(qint64 sent, qint64 total)>;

    // Setting `cancelled` from any thread ends the request in flight and every later one.
    explicit UploadClient(const RelayEndpoint &relay, const std::atomic_bool *cancelled = nullptr,
        const UploadLimits &limits = UploadLimits());
    ~UploadClient();
    UploadClient(const UploadClient &) = delete;
    UploadClient &operator=(const UploadClient &) = delete;

    void setProgressHandler(ProgressHandler handler);
    // A photo's location is blanked in what is sent unless it is kept.
    void setKeepLocation(bool keep);

    // One upload, blocking, read by the reading rule for host `filetype`: the link, or why
    // there is none (no usable reply, or a refusal), with the reply as it came.
    UploadResult send(const QString &file, const QString &filetype);

    // libcurl's process-wide set-up; start-up calls it before any thread uploads.
    static void globalInit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // UPLOADCLIENT_H
