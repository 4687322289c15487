#include "uploadclient.h"

#include "curlfailure.h"
#include "curlhandles.h"
#include "get_size.h"
#include "location/locationscrubber.h"
#include "proxyenvironment.h"
#include "readahead.h"
#include "relayprotocol.h"
#include "trace.h"
#include "transferwatchdog.h"
#include "uploadlocation.h"
#include "uploadreply.h"
#include "uploadtransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <curl/curl.h>

#include <mutex>

namespace {

using Clock = TransferWatchdog::Clock;

const char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/79.0.3945.88 Safari/537.36";
// Large reads keep a big image's upload at the speed of the link.
constexpr long kUploadBufferBytes = 512 * 1024;

// As browsers write a file name into form data, so no name can end the header line.
QByteArray formFileName(const QString &baseName)
{
    QByteArray name = baseName.toUtf8();
    name.replace('"', "%22");
    name.replace('\r', "%0D");
    name.replace('\n', "%0A");
    return name;
}

} // namespace

struct UploadClient::Private
{
    RelayEndpoint relay;
    const std::atomic_bool *cancelled = nullptr;
    UploadLimits limits;
    ProgressHandler progress;
    EasyHandle easy;
    Slist headers;
    QByteArray url;
    QByteArray caPem;
    QByteArray proxy; // empty: direct
    char errorText[CURL_ERROR_SIZE] = {};
    bool ready = false;
    bool keepLocation = false;
    UploadTransfer *transfer = nullptr; // the request in flight, if any
    ReadAhead ahead;

    bool configure();
    bool setHeaders();
    bool setRequest();
    bool setProxyAndTrust();
    bool setBounds();

    UploadResult attempt(const QString &file, const QString &filetype);
    Mime buildForm(const FileSize &info, const QString &filetype, UploadTransfer *t);
    bool addText(curl_mime *mime, const char *name, const QByteArray &value);
    UploadFailure perform(curl_mime *form, UploadTransfer *t);
    void traceFailure(UploadFailure failure, CURLcode result) const;

    static int checkProgress(
        void *userdata, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    int onProgress(curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    UploadFailure failureOf(CURLcode result) const;
    long connectCode() const;
};

int UploadClient::Private::checkProgress(
    void *userdata, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    return static_cast<Private *>(userdata)->onProgress(dlnow, ultotal, ulnow);
}

bool UploadClient::Private::configure()
{
    CURL *h = easy.get();
    const bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    return ok && setHeaders() && setRequest() && setProxyAndTrust() && setBounds();
}

bool UploadClient::Private::setHeaders()
{
    const QByteArray host = "Host: " + relay.authority().toUtf8();
    const QByteArray origin = "Origin: " + relay.origin().toUtf8();
    const QByteArray referer = "Referer: " + relay.referer().toUtf8();
    curl_slist *list = nullptr;
    // An empty Expect stops curl from waiting for "100 Continue" before a large body.
    for (const QByteArray &line : {host, origin, referer, QByteArray("Expect:")}) {
        curl_slist *grown = curl_slist_append(list, line.constData());
        if (!grown) {
            curl_slist_free_all(list);
            return false;
        }
        list = grown;
    }
    headers.reset(list);
    return curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
        && curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
}

bool UploadClient::Private::setRequest()
{
    CURL *h = easy.get();
    url = relay.uploadUrl().toUtf8();
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.constData()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075500
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
#else
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS)) == CURLE_OK;
#endif
    // A followed redirect would turn the POST into a GET that "succeeds" with a bogus link.
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Worker threads must not get signals from curl's resolver timeouts.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes) == CURLE_OK;
    return ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, UploadTransfer::writeReply) == CURLE_OK;
}

bool UploadClient::Private::setProxyAndTrust()
{
    CURL *h = easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    // Chosen here rather than by curl, so a failed connection is known to be the proxy's.
    // Through a proxy the https URL is always tunnelled (CONNECT), so TLS stays end to end.
    proxy = ProxyEnvironment::proxyFor(relay.host).toUtf8();
    set(curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, nullptr));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!caPem.isEmpty()) {
        // Pinned: only these certificates, not the system's as well.
        curl_blob blob {caPem.data(), size_t(caPem.size()), CURL_BLOB_NOCOPY};
        set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
        set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    }
    return ok;
}

bool UploadClient::Private::setBounds()
{
    CURL *h = easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count())));
    // Off: curl's inactivity rule sees a socket that took the whole body as a stall. The
    // progress callback judges inactivity, the send rate and the reply by phase, and the
    // cancel flag.
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 0L));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkProgress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this));
    return ok;
}

Mime UploadClient::Private::buildForm(
    const FileSize &info, const QString &filetype, UploadTransfer *t)
{
    using namespace RelayProtocol;
    Mime mime(curl_mime_init(easy.get()));
    bool ok = mime != nullptr;
    ok = ok && addText(mime.get(), kFileIdField, info.fileId.toUtf8());
    for (const char *field :
        {kInitialPreviewField, kInitialPreviewConfigField, kInitialPreviewThumbTagsField})
        ok = ok && addText(mime.get(), field, kEmptyPreview);
    ok = ok && addText(mime.get(), kApiTypeField, filetype.toUtf8());
    curl_mimepart *filePart = ok ? curl_mime_addpart(mime.get()) : nullptr;
    // Streamed through QFile: constant memory for any size, and Unicode paths on Windows.
    ok = filePart && curl_mime_name(filePart, kFilePart) == CURLE_OK
        && curl_mime_filename(filePart, formFileName(info.baseName).constData()) == CURLE_OK
        && curl_mime_data_cb(filePart, curl_off_t(t->declared), UploadTransfer::readFile,
               UploadTransfer::seekFile, nullptr, t)
            == CURLE_OK;
    return ok ? std::move(mime) : Mime();
}

bool UploadClient::Private::addText(curl_mime *mime, const char *name, const QByteArray &value)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    return part && curl_mime_name(part, name) == CURLE_OK
        && curl_mime_data(part, value.constData(), size_t(value.size())) == CURLE_OK;
}

// The reply body lands in `t`; None when a response, of any status, came whole.
UploadFailure UploadClient::Private::perform(curl_mime *form, UploadTransfer *t)
{
    CURL *h = easy.get();
    errorText[0] = '\0';
    t->watchdog.start(Clock::now());
    transfer = t;
    CURLcode result = curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    if (result == CURLE_OK)
        result = curl_easy_setopt(h, CURLOPT_WRITEDATA, t);
    if (result == CURLE_OK)
        result = curl_easy_perform(h);
    // The form and the transfer die with the caller; curl must not keep a pointer to them.
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
    const UploadFailure failure = result == CURLE_OK ? UploadFailure::None : failureOf(result);
    transfer = nullptr;
    if (failure != UploadFailure::None)
        traceFailure(failure, result);
    return failure;
}

void UploadClient::Private::traceFailure(UploadFailure failure, CURLcode result) const
{
    if (failure == UploadFailure::Aborted) {
        traceLine(QStringLiteral("上传已中止"));
        return;
    }
    // curl's text may quote the proxy URL, credentials and all.
    const QString detail = ProxyEnvironment::masked(
        QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result)),
        QString::fromUtf8(proxy));
    traceLine(QStringLiteral("上传请求失败: ") + UploadFailureText::chinese(failure)
        + QStringLiteral(" (") + detail + QLatin1Char(')'));
}

UploadResult UploadClient::Private::attempt(const QString &file, const QString &filetype)
{
    UploadResult result;
    result.host = filetype;
    const FileSize info = get_size(file);
    QFile image(file);
    if (info.size < 0 || !image.open(QIODevice::ReadOnly)) {
        traceLine(QStringLiteral("无法读取文件 ") + file);
        result.failure = UploadFailure::FileUnreadable;
        return result;
    }
    UploadTransfer t;
    t.file = &ahead;
    t.watchdog = TransferWatchdog(limits);
    // The size fileId names is the size sent, whatever the file does meanwhile.
    t.declared = qMax<qint64>(0, info.size);
    if (!keepLocation && !UploadLocation::patchesFor(image, file, &t.patches)) {
        result.failure = UploadFailure::LocationNotRemovable;
        return result;
    }
    result.locationRemoved = !t.patches.isEmpty();
    ahead.begin(&image, t.declared, &t.patches);
    const Mime form = buildForm(info, filetype, &t);
    if (!form) {
        ahead.end();
        traceLine(QStringLiteral("无法建立上传表单"));
        result.failure = UploadFailure::ClientError;
        return result;
    }
    traceLine(QLatin1String(RelayProtocol::kFilePart) + QLatin1Char(' ') + file);

    result.failure = perform(form.get(), &t);
    // Whole only when every byte went: a cut-short or failed send has no checksum.
    const QByteArray sha256 = ahead.end();
    if (result.failure != UploadFailure::None)
        return result;
    const std::optional<QVariantMap> reply = UploadReply::parseObject(t.body);
    if (!reply) {
        result.failure = UploadFailure::NotJsonObject;
        traceLine(QStringLiteral("回复不是JSON对象: ") + QString::fromUtf8(t.body.left(200)));
        return result;
    }
    const bool locationRemoved = result.locationRemoved;
    result = UploadReply::read(*reply, filetype);
    result.locationRemoved = locationRemoved;
    result.sha256 = t.sent == t.declared ? sha256 : QByteArray();
    result.sentSize = t.declared;
    result.fileModified = QFileInfo(image).lastModified().toUTC();
    return result;
}

int UploadClient::Private::onProgress(curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    UploadTransfer *t = transfer;
    if (!t)
        return 0;
    if (cancelled && cancelled->load()) {
        t->abortedFor = UploadFailure::Aborted;
        return 1;
    }
    // curl knows the body's size only once it starts sending: until then it is connecting.
    if (ultotal <= 0)
        return 0;
    if (progress)
        progress(qint64(ulnow), qint64(ultotal));

    const UploadFailure over
        = t->watchdog.check(qint64(ulnow), qint64(ultotal), qint64(dlnow), Clock::now());
    if (over == UploadFailure::None)
        return 0;
    t->abortedFor = over;
    return 1;
}

// The proxy's answer to CONNECT; 0 when there was none.
long UploadClient::Private::connectCode() const
{
    long code = 0;
    if (proxy.isEmpty()
        || curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK)
        return 0;
    return code;
}

UploadFailure UploadClient::Private::failureOf(CURLcode result) const
{
    if (transfer && transfer->abortedFor != UploadFailure::None)
        return transfer->abortedFor;
    if (transfer && transfer->replyTooLarge)
        return UploadFailure::ReplyTooLarge;
    CurlFailure::Context context;
    if (transfer)
        context.phase = transfer->watchdog.phase();
    context.throughProxy = !proxy.isEmpty();
    context.connectCode = connectCode();
    return CurlFailure::of(result, context);
}

UploadClient::UploadClient(
    const RelayEndpoint &relay, const std::atomic_bool *cancelled, const UploadLimits &limits)
    : d(new Private)
{
    globalInit();
    d->relay = relay;
    d->cancelled = cancelled;
    d->limits = limits;
    d->caPem = relay.pinnedCaPem;
    d->easy.reset(curl_easy_init());
    d->ready = d->easy && d->configure();
    if (!d->ready)
        traceLine(QStringLiteral("上传组件初始化失败"));
}

UploadClient::~UploadClient() = default;

void UploadClient::setProgressHandler(ProgressHandler handler)
{
    d->progress = std::move(handler);
}

void UploadClient::setKeepLocation(bool keep)
{
    d->keepLocation = keep;
}

void UploadClient::globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UploadResult UploadClient::send(const QString &file, const QString &filetype)
{
    UploadResult result;
    result.host = filetype;
    if (!d->ready)
        result.failure = UploadFailure::ClientError;
    else if (d->cancelled && d->cancelled->load())
        result.failure = UploadFailure::Aborted;
    else
        result = d->attempt(file, filetype);
    traceLine(QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(result.reply)).toJson(QJsonDocument::Compact)));
    return result;
}
