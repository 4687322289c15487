#ifndef UPLOADCLIENT_H
#define UPLOADCLIENT_H

#include "relayendpoint.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Sends images to the relay, one blocking request at a time, over one reused connection.
// Lives on the thread that uses it.
class UploadClient
{
public:
    // A request that moves no byte for this long gives up.
    static constexpr std::chrono::seconds kInactivityLimit {30};
    static constexpr std::chrono::seconds kConnectLimit {20};
    // A larger body is no reply: the relay's answers are a few hundred bytes.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    // Setting `cancelled` from any thread ends the request in flight and every later one.
    explicit UploadClient(const RelayEndpoint &relay, const std::atomic_bool *cancelled = nullptr,
        std::chrono::seconds inactivityLimit = kInactivityLimit);
    ~UploadClient();
    UploadClient(const UploadClient &) = delete;
    UploadClient &operator=(const UploadClient &) = delete;

    // The reply's JSON object, or an empty map when the request got no usable reply.
    QVariantMap upload(const QString &file, const QString &filetype);

    // The response body whatever its status, or nothing when no response arrived.
    std::optional<QByteArray> post(const QString &file, const QString &filetype);

    // libcurl's process-wide set-up; start-up calls it before any thread uploads.
    static void globalInit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // UPLOADCLIENT_H
