#ifndef UPLOADLIMITS_H
#define UPLOADLIMITS_H

#include <QtGlobal>

#include <chrono>

// Every bound one request is held to, so that no relay can hold a row (and its batch) for long.
struct UploadLimits
{
    static constexpr std::chrono::seconds kConnect {20};
    // Not one byte moved either way for this long.
    static constexpr std::chrono::seconds kInactivity {30};
    // While the body is sent: at least this many bytes a second, averaged over the window.
    static constexpr qint64 kMinSendBytesPerSecond = 1024;
    static constexpr std::chrono::seconds kSendRateWindow {30};
    // Once the body has gone, the whole reply within this time.
    static constexpr std::chrono::seconds kReply {60};

    std::chrono::milliseconds connect = kConnect;
    std::chrono::milliseconds inactivity = kInactivity;
    qint64 minSendBytesPerSecond = kMinSendBytesPerSecond;
    std::chrono::milliseconds sendRateWindow = kSendRateWindow;
    std::chrono::milliseconds reply = kReply;
};

#endif // UPLOADLIMITS_H
