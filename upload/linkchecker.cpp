/*
 * Runs a batch of link checks on the calling thread over one curl multi handle. check() queues the
 * targets in a Round, which moves probes from `waiting` to `active` as the overall and per-host
 * limits allow; its loop lets curl work, passes finished transfers to finished() and fills the
 * freed places. judge() turns a transfer into a verdict or into nothing, in which case the same
 * probe starts again as a ranged GET under its first deadline. A started probe that gets a verdict
 * leaves through done(), which frees its place before calling the handler. Outcomes come as they
 * are known, not in target order.
 */
#include "linkchecker.h"

#include "proxyenvironment.h"

#include <QFile>
#include <QHash>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// As the uploads present themselves, so a host answers the checker as it answered them.
const char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/79.0.3945.88 Safari/537.36";
// A host that ignores the range sends the whole picture; its headers are all that is needed.
constexpr qint64 kBodyBytesWanted = 1;
// Bounds the sleep between two looks at `cancelled`, so a quiet network delays a cancel by about
// this long.
constexpr int kPollMs = 100;

struct EasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// One link's state across its HEAD and a possible GET. curl keeps raw pointers to the probe and
// its error buffer, so it must not move once start() has configured it.
struct Probe
{
    int index = -1;
    qint64 expectedSize = -1;
    QByteArray url;
    QByteArray proxy;
    QString hostKey;
    EasyHandle easy;
    // Set when the probe leaves `waiting` and shared by both requests.
    Clock::time_point deadline;
    bool ranged = false; // the GET after a refused HEAD
    bool bodyStopped = false; // we ended the body once its first bytes came
    qint64 rangeTotal = -1; // from the last response's Content-Range
    char error[CURL_ERROR_SIZE] = {};
};

// Must return the full byte count, as any other value makes curl abort the transfer.
size_t onHeader(char *data, size_t size, size_t count, void *userdata)
{
    auto *p = static_cast<Probe *>(userdata);
    const QByteArray line = QByteArray(data, int(size * count)).trimmed();
    // Each response of a redirect chain starts with its status line.
    if (line.startsWith("HTTP/"))
        p->rangeTotal = -1;
    const QByteArray lower = line.toLower();
    if (lower.startsWith("content-range:")) {
        const int slash = line.lastIndexOf('/');
        bool ok = false;
        const qint64 total = slash > 0 ? line.mid(slash + 1).trimmed().toLongLong(&ok) : -1;
        p->rangeTotal = ok ? total : -1;
    }
    return size * count;
}

size_t onBody(char *, size_t size, size_t count, void *userdata)
{
    auto *p = static_cast<Probe *>(userdata);
    // The short count makes curl end with CURLE_WRITE_ERROR; `bodyStopped` lets judge() tell this
    // intended stop from a real failure.
    if (qint64(size * count) >= kBodyBytesWanted) {
        p->bodyStopped = true;
        return 0; // ends the transfer; the answer's headers are in
    }
    return size * count;
}

QString hostKeyOf(const QByteArray &url)
{
    const QUrl u(QString::fromUtf8(url));
    // "https://h/" and "https://h:443/" are one host, which may take only its own share.
    const int defaultPort
        = u.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
    return u.host().toLower() + QLatin1Char(':') + QString::number(u.port(defaultPort));
}

bool isHttpUrl(const QByteArray &url)
{
    const QUrl u(QString::fromUtf8(url), QUrl::StrictMode);
    return u.isValid() && !u.host().isEmpty()
        && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"));
}

bool configure(Probe &p, const QByteArray &trust, std::chrono::milliseconds left)
{
    CURL *h = p.easy.get();
    bool ok = true;
    // Remembers any refused option, so start() does not send a request that lacks, say, its
    // certificate checks or its time limit.
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, p.url.constData()));
    set(curl_easy_setopt(h, CURLOPT_PRIVATE, &p));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, p.error));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
#else
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, LinkChecker::kMaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(qMax<qint64>(1, left.count()))));
    set(curl_easy_setopt(h, CURLOPT_PROXY, p.proxy.constData()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, nullptr));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // With CURL_BLOB_NOCOPY curl reads the PEM bytes where they lie, so `trust` must outlive the
    // transfer. It refers to the checker's m_trust, which stays unchanged during check().
    if (!trust.isEmpty()) {
        curl_blob blob {
            const_cast<char *>(trust.constData()), size_t(trust.size()), CURL_BLOB_NOCOPY};
        set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    }
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &p));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &p));
    // "0-0" asks for the first byte only; the Content-Range of the answer then carries the full
    // size that a HEAD would give as Content-Length.
    if (p.ranged) {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 0L));
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        set(curl_easy_setopt(h, CURLOPT_RANGE, "0-0"));
    } else {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    }
    return ok;
}

using Verdict = LinkChecker::Verdict;

LinkChecker::Outcome outcome(const Probe &p, Verdict verdict, const QString &reason)
{
    return LinkChecker::Outcome {p.index, verdict, reason};
}

// The size the host reports for the whole picture; -1 when it reports none.
qint64 reportedSize(const Probe &p)
{
    // Some servers answer a range with 200 and a Content-Range all the same.
    if (p.ranged && p.rangeTotal >= 0)
        return p.rangeTotal;
    // After a HEAD this is the picture's length although no body came; curl gives -1 when the
    // header is missing.
    curl_off_t length = -1;
    if (curl_easy_getinfo(p.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return qint64(length);
}

// The verdict on a finished request; nothing when a refused HEAD is to be tried as a GET.
std::optional<LinkChecker::Outcome> judge(const Probe &p, CURLcode result)
{
    long status = 0;
    curl_easy_getinfo(p.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && p.bodyStopped)) {
        if (result == CURLE_TOO_MANY_REDIRECTS)
            return outcome(p, Verdict::Unreachable, QStringLiteral("more than 5 redirects"));
        // curl may leave the buffer empty, and then its general text for the code is used.
        const char *text = p.error[0] ? p.error : curl_easy_strerror(result);
        return outcome(p, Verdict::Unreachable, QString::fromUtf8(text));
    }
    // These two settle the link even on a HEAD. Other statuses outside 2xx, such as 403 or 405,
    // fall through to the end, where a HEAD is retried as a GET.
    if (status == 404 || status == 410)
        return outcome(p, Verdict::Dead, QStringLiteral("HTTP %1").arg(status));
    if (status >= 200 && status < 300) {
        const char *type = nullptr;
        curl_easy_getinfo(p.easy.get(), CURLINFO_CONTENT_TYPE, &type);
        const QString contentType = QString::fromLatin1(type ? type : "").trimmed();
        // A missing content type is not held against the link; only a stated type other than
        // image/ is.
        if (!contentType.isEmpty()
            && !contentType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
            return outcome(
                p, Verdict::Dead, QStringLiteral("not an image: ") + contentType.left(100));
        const qint64 size = reportedSize(p);
        // Compared only when both sizes are known: 5120 sent and 300 reported is Dead, while 5120
        // sent and no size reported can still be Alive.
        if (p.expectedSize >= 0 && size >= 0 && size != p.expectedSize)
            return outcome(p, Verdict::Dead,
                QStringLiteral("%1 bytes, %2 were sent").arg(size).arg(p.expectedSize));
        return outcome(p, Verdict::Alive, QStringLiteral("HTTP %1").arg(status));
    }
    if (!p.ranged)
        return std::nullopt;
    return outcome(p, Verdict::Unreachable, QStringLiteral("HTTP %1").arg(status));
}

// Reads the bundle curl names as its default, or a common Linux path when curl names none. An
// unreadable file gives empty bytes, which leaves the extra PEM as the only trust.
QByteArray systemTrust()
{
    EasyHandle probe(curl_easy_init());
    char *path = nullptr;
#if LIBCURL_VERSION_NUM >= 0x075400
    if (probe)
        curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path);
#endif
    QFile bundle(QString::fromLocal8Bit(path ? path : "/etc/ssl/certs/ca-certificates.crt"));
    return bundle.open(QIODevice::ReadOnly) ? bundle.readAll() : QByteArray();
}

} // namespace

LinkChecker::LinkChecker(const QByteArray &extraCaPem)
{
    // Global set-up has to precede the other curl calls; call_once runs it a single time even when
    // several threads make checkers.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // One blob trusts both: a blob alone would stand in for the system's bundle.
    if (!extraCaPem.isEmpty())
        m_trust = systemTrust() + '\n' + extraCaPem;
}

namespace {

// The checks in flight and those waiting for a place, at most kPerHost a host.
class Round
{
public:
    // Keeps references to `trust` and `onOutcome` and does not own `multi`, so all three must
    // outlive the round.
    Round(CURLM *multi, const QByteArray &trust, std::chrono::milliseconds perLink,
        const LinkChecker::OutcomeHandler &onOutcome)
        : multi(multi), trust(trust), perLink(perLink), onOutcome(onOutcome)
    { }
    // A cancelled round leaves transfers in the multi handle; curl wants them out first.
    ~Round()
    {
        for (Probe &p : active)
            curl_multi_remove_handle(multi, p.easy.get());
    }

    void queue(int index, const LinkChecker::Target &target);
    void startSome();
    void finished(CURLMsg *message);
    bool idle() const { return active.empty() && waiting.empty(); }

private:
    void start(Probe &p);
    void done(std::list<Probe>::iterator it, const LinkChecker::Outcome &outcome);

    CURLM *multi;
    const QByteArray &trust;
    const std::chrono::milliseconds perLink;
    const LinkChecker::OutcomeHandler &onOutcome;
    std::deque<Probe> waiting;
    std::list<Probe> active; // stable addresses: curl holds a pointer to each
    // Active probes for each hostKey: startSome() adds one, done() takes it off, and a HEAD
    // retried as a GET keeps its place.
    QHash<QString, int> perHost;
};

void Round::queue(int index, const LinkChecker::Target &target)
{
    Probe p;
    p.index = index;
    p.expectedSize = target.expectedSize;
    p.url = target.url.toUtf8();
    // A link refused here is reported at once, before any transfer starts, and never takes a
    // place.
    if (!isHttpUrl(p.url)) {
        onOutcome(outcome(p, Verdict::Dead, QStringLiteral("not an http or https link")));
        return;
    }
    p.hostKey = hostKeyOf(p.url);
    p.proxy = ProxyEnvironment::proxyFor(QUrl(target.url).host()).toUtf8();
    waiting.push_back(std::move(p));
}

// Goes through `waiting` in order but steps over a host that has its full share, so it does not
// hold up others. With three links to one host followed by one to another, the first, second and
// fourth start.
void Round::startSome()
{
    for (auto it = waiting.begin();
         it != waiting.end() && int(active.size()) < LinkChecker::kParallel;) {
        if (perHost.value(it->hostKey) >= LinkChecker::kPerHost) {
            ++it;
            continue;
        }
        active.push_back(std::move(*it));
        it = waiting.erase(it);
        Probe &p = active.back();
        ++perHost[p.hostKey];
        // Counted from here, so time spent waiting for a place does not use up the link's limit.
        p.deadline = Clock::now() + perLink;
        // A failed start() erases the probe through done(), so `p` must not be used afterwards,
        // and the host's count has to be raised before the call.
        start(p);
    }
}

void Round::start(Probe &p)
{
    // On a retry this destroys the HEAD's handle, which finished() must already have taken out of
    // the multi handle.
    p.easy.reset(curl_easy_init());
    p.bodyStopped = false;
    p.rangeTotal = -1;
    p.error[0] = '\0';
    // A GET gets what the HEAD left: 7 s of 10 after a HEAD of 3 s. configure() raises zero or
    // less to 1 ms, because curl reads a timeout of 0 as no limit.
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - Clock::now());
    if (!p.easy || !configure(p, trust, left)
        || curl_multi_add_handle(multi, p.easy.get()) != CURLM_OK) {
        // done() needs the list position, so the probe is found again by its address.
        auto it
            = std::find_if(active.begin(), active.end(), [&p](const Probe &a) { return &a == &p; });
        done(it, outcome(p, Verdict::Unreachable, QStringLiteral("the check could not be set up")));
    }
}

void Round::finished(CURLMsg *message)
{
    void *data = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &data);
    auto it
        = std::find_if(active.begin(), active.end(), [data](const Probe &a) { return &a == data; });
    if (it == active.end())
        return;
    // Judged before the removal below, since `message` is no longer valid once its handle leaves
    // the multi handle.
    const std::optional<LinkChecker::Outcome> verdict = judge(*it, message->data.result);
    curl_multi_remove_handle(multi, it->easy.get());
    if (verdict) {
        done(it, *verdict);
        return;
    }
    it->ranged = true;
    start(*it);
}

void Round::done(std::list<Probe>::iterator it, const LinkChecker::Outcome &outcome)
{
    if (it == active.end())
        return;
    --perHost[it->hostKey];
    // Has no effect after finished(), which has removed the handle already; it matters to start(),
    // whose failure may come at any step.
    curl_multi_remove_handle(multi, it->easy.get());
    active.erase(it);
    // Called last, when the probe is gone and its place is free; the outcome holds nothing that
    // points into the probe.
    onOutcome(outcome);
}

} // namespace

void LinkChecker::check(const QVector<Target> &targets, const OutcomeHandler &onOutcome,
    const std::atomic_bool *cancelled) const
{
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        // Keeps the promise of one outcome per target even when nothing can be sent.
        for (int i = 0; i < targets.size(); ++i)
            onOutcome(
                Outcome {i, Verdict::Unreachable, QStringLiteral("the check could not be set up")});
        return;
    }
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, long(kParallel));
    // Declared after `multi` and so destroyed before it, while its destructor can still take
    // cancelled transfers out.
    Round round(multi.get(), m_trust, m_perLink, onOutcome);
    for (int i = 0; i < targets.size(); ++i)
        round.queue(i, targets[i]);
    round.startSome();
    while (!round.idle() && !(cancelled && cancelled->load())) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        // Empties curl's message queue first, so the startSome() below sees all the places freed
        // in this pass.
        while (CURLMsg *message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE)
                round.finished(message);
        }
        round.startSome();
        if (!round.idle())
            curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
}
