#ifndef LINKCHECKER_H
#define LINKCHECKER_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>

// Fetches links as a browser would, to tell which still serve the picture that was sent: HEAD,
// or a one-byte ranged GET where HEAD is refused, redirects followed. Many at once over libcurl's
// multi interface, a few per host, each bounded. Proxies from the environment and verified TLS,
// as for uploads.
class LinkChecker
{
public:
    static constexpr int kParallel = 8;
    static constexpr int kPerHost = 2;
    static constexpr std::chrono::seconds kPerLink {10};
    static constexpr long kMaxRedirects = 5;

    enum class Verdict {
        Alive,
        Dead, // 404 or 410, not an image, or not the size that was sent
        Unreachable, // no answer that says anything about the link: no network, no host, ...
    };
    struct Target
    {
        QString url;
        qint64 expectedSize = -1; // the size that was sent; negative: not compared
    };
    struct Outcome
    {
        int index = -1; // into the targets
        Verdict verdict = Verdict::Unreachable;
        QString reason; // a few English words
    };
    using OutcomeHandler = std::function<void(const Outcome &)>;

    // `extraCaPem` is trusted beside the system's authorities (the build's relay CA).
    explicit LinkChecker(const QByteArray &extraCaPem);

    // Tests shorten the bound; the product keeps the default.
    void setPerLinkLimit(std::chrono::milliseconds limit) { m_perLink = limit; }

    // Blocking: call it on a worker thread. `onOutcome` runs on that thread, once per target, as
    // each is known. Setting `cancelled` ends it soon; the targets not yet known get no outcome.
    void check(const QVector<Target> &targets, const OutcomeHandler &onOutcome,
        const std::atomic_bool *cancelled = nullptr) const;

private:
    QByteArray m_trust; // the system's bundle and the extra PEM; empty: curl's default
    std::chrono::milliseconds m_perLink = kPerLink;
};

#endif // LINKCHECKER_H
