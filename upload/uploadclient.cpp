#include "uploadclient.h"

#include "get_size.h"
#include "trace.h"
#include "uploadreply.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <curl/curl.h>

#include <mutex>

namespace {

const char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/79.0.3945.88 Safari/537.36";
const char kFilePartName[] = "HidoveImage";
// Large reads keep a big image's upload at the speed of the link.
constexpr long kUploadBufferBytes = 512 * 1024;

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter
{
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// As browsers write a file name into form data, so no name can end the header line.
QByteArray formFileName(const QString &baseName)
{
    QByteArray name = baseName.toUtf8();
    name.replace('"', "%22");
    name.replace('\r', "%0D");
    name.replace('\n', "%0A");
    return name;
}

struct ReplyBuffer
{
    QByteArray body;
    bool tooLarge = false;
};

size_t writeReply(char *data, size_t size, size_t count, void *userdata)
{
    auto *reply = static_cast<ReplyBuffer *>(userdata);
    const size_t bytes = size * count;
    if (qint64(reply->body.size()) + qint64(bytes) > UploadClient::kMaxReplyBytes) {
        reply->tooLarge = true;
        return 0; // makes curl fail the transfer
    }
    reply->body.append(data, int(bytes));
    return bytes;
}

size_t readFile(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *file = static_cast<QFile *>(userdata);
    const qint64 got = file->read(buffer, qint64(size * count));
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

// curl rewinds when it resends a body on a reused connection.
int seekFile(void *userdata, curl_off_t offset, int origin)
{
    auto *file = static_cast<QFile *>(userdata);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    return file->seek(qint64(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int checkCancelled(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *cancelled = static_cast<const std::atomic_bool *>(userdata);
    return cancelled && cancelled->load() ? 1 : 0;
}

} // namespace

struct UploadClient::Private
{
    RelayEndpoint relay;
    const std::atomic_bool *cancelled = nullptr;
    EasyHandle easy;
    Slist headers;
    QByteArray url;
    QByteArray caPem;
    char errorText[CURL_ERROR_SIZE] = {};
    bool ready = false;

    bool configure(std::chrono::seconds inactivityLimit);
    bool addText(curl_mime *mime, const char *name, const QByteArray &value);
};

bool UploadClient::Private::configure(std::chrono::seconds inactivityLimit)
{
    CURL *h = easy.get();
    url = relay.uploadUrl().toUtf8();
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

    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText));
    set(curl_easy_setopt(h, CURLOPT_URL, url.constData()));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
#else
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS)));
#endif
    // A followed redirect would turn the POST into a GET that "succeeds" with a bogus link.
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    // The relay is reached directly; no proxy from the environment sees the images.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!caPem.isEmpty()) {
        // Pinned: only these certificates, not the system's as well.
        curl_blob blob {caPem.data(), size_t(caPem.size()), CURL_BLOB_NOCOPY};
        set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
        set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    }
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(kConnectLimit.count())));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(inactivityLimit.count())));
    // Worker threads must not get signals from curl's resolver timeouts.
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkCancelled));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancelled));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeReply));
    return ok;
}

bool UploadClient::Private::addText(curl_mime *mime, const char *name, const QByteArray &value)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    return part && curl_mime_name(part, name) == CURLE_OK
        && curl_mime_data(part, value.constData(), size_t(value.size())) == CURLE_OK;
}

UploadClient::UploadClient(const RelayEndpoint &relay, const std::atomic_bool *cancelled,
    std::chrono::seconds inactivityLimit)
    : d(new Private)
{
    globalInit();
    d->relay = relay;
    d->cancelled = cancelled;
    d->caPem = relay.pinnedCaPem;
    d->easy.reset(curl_easy_init());
    d->ready = d->easy && d->configure(inactivityLimit);
    if (!d->ready)
        traceLine(QStringLiteral("上传组件初始化失败"));
}

UploadClient::~UploadClient() = default;

void UploadClient::globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<QByteArray> UploadClient::post(const QString &file, const QString &filetype)
{
    if (!d->ready || (d->cancelled && d->cancelled->load()))
        return std::nullopt;

    const FileSize info = get_size(file);
    QFile image(file);
    if (info.size < 0 || !image.open(QIODevice::ReadOnly)) {
        traceLine(QStringLiteral("无法读取文件 ") + file);
        return std::nullopt;
    }

    Mime mime(curl_mime_init(d->easy.get()));
    bool ok = mime != nullptr;
    ok = ok && d->addText(mime.get(), "fileId", info.fileId.toUtf8());
    ok = ok && d->addText(mime.get(), "initialPreview", "[]");
    ok = ok && d->addText(mime.get(), "initialPreviewConfig", "[]");
    ok = ok && d->addText(mime.get(), "initialPreviewThumbTags", "[]");
    ok = ok && d->addText(mime.get(), "apitype", filetype.toUtf8());
    curl_mimepart *filePart = ok ? curl_mime_addpart(mime.get()) : nullptr;
    // Streamed through QFile: constant memory for any size, and Unicode paths on Windows.
    ok = filePart && curl_mime_name(filePart, kFilePartName) == CURLE_OK
        && curl_mime_filename(filePart, formFileName(info.baseName).constData()) == CURLE_OK
        && curl_mime_data_cb(
               filePart, curl_off_t(image.size()), readFile, seekFile, nullptr, &image)
            == CURLE_OK;
    if (!ok) {
        traceLine(QStringLiteral("无法建立上传表单"));
        return std::nullopt;
    }
    traceLine(QLatin1String(kFilePartName) + QLatin1Char(' ') + file);

    ReplyBuffer reply;
    CURL *h = d->easy.get();
    d->errorText[0] = '\0';
    CURLcode result = curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (result == CURLE_OK)
        result = curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    if (result == CURLE_OK)
        result = curl_easy_perform(h);
    // The form dies with this call; curl must not keep a pointer to it.
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        traceLine(QStringLiteral("上传已中止"));
        return std::nullopt;
    }
    if (result != CURLE_OK) {
        const QString why = reply.tooLarge
            ? QStringLiteral("reply too large")
            : QString::fromUtf8(d->errorText[0] ? d->errorText : curl_easy_strerror(result));
        traceLine(QStringLiteral("上传请求失败: ") + why);
        return std::nullopt;
    }
    return reply.body;
}

QVariantMap UploadClient::upload(const QString &file, const QString &filetype)
{
    const std::optional<QByteArray> body = post(file, filetype);
    const QVariantMap reply = body ? UploadReply::parse(*body) : QVariantMap();
    if (body && reply.isEmpty())
        traceLine(QStringLiteral("回复不是JSON对象: ") + QString::fromUtf8(body->left(200)));
    traceLine(QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson(QJsonDocument::Compact)));
    return reply;
}
