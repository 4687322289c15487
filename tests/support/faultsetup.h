#ifndef FAULTSETUP_H
#define FAULTSETUP_H

#include "relayprocess.h"
#include "upload/uploadlimits.h"

#include <QString>

#include <chrono>

// The relay and the bounds that produce one named upload fault for real: "cert NAME",
// "misbehave MODE", "ftp link", "shrinks", "stops reading", "slow reader". Faults made after
// the relay starts (a stopped relay, a deleted file, a proxy) are the test's own.
struct FaultSetup
{
    static constexpr qint64 kSmallFile = 2048;
    // Larger than what the loopback socket buffers take in at once.
    static constexpr qint64 kLargeFile = 24 << 20;

    RelayProcess::Options options;
    UploadLimits limits;
    qint64 bytes = kSmallFile;

    explicit FaultSetup(const QString &fault)
    {
        using namespace std::chrono_literals;
        const QString kind = fault.section(QLatin1Char(' '), 0, 0);
        const QString detail = fault.section(QLatin1Char(' '), 1);
        if (kind == QLatin1String("cert")) {
            options.certBase = detail;
        } else if (kind == QLatin1String("misbehave")) {
            options.misbehave = detail;
            // Each bound short for the fault that meets it, the other as the product has it.
            if (detail == QLatin1String("stall") || detail == QLatin1String("trickle"))
                limits.reply = 100ms;
        } else if (fault == QLatin1String("ftp link")) {
            options.linkBase = QStringLiteral("ftp://localhost/i/");
        } else if (fault == QLatin1String("shrinks")) {
            // Slow enough that the file shrinks mid-body, fast enough that the socket soon
            // asks for the bytes that are gone.
            options.readRate = 4 << 20;
            bytes = kLargeFile;
        } else if (fault == QLatin1String("stops reading")) {
            options.readRate = 1;
            bytes = kLargeFile;
            limits.inactivity = 100ms;
        } else if (fault == QLatin1String("slow reader")) {
            options.readRate = 64 << 10;
            bytes = kLargeFile;
            limits.minSendBytesPerSecond = 1 << 20;
            limits.sendRateWindow = 100ms;
        }
    }
};

#endif // FAULTSETUP_H
