/*
 * Builds the multipart form of an upload and sets a curl handle up to send it to the local relay
 * over TLS; the caller still attaches the form and runs the transfer.
 */
#include "plainupload.h"

#include "relayprocess.h"

#include <QDir>
#include <QFile>

namespace PlainUpload {

curl_mime *form(CURL *curl, const char *fileName, const QByteArray &content, const char *apitype)
{
    curl_mime *mime = curl_mime_init(curl);
    const auto field = [mime](const char *name, const QByteArray &value) {
        curl_mimepart *part = curl_mime_addpart(mime);
        curl_mime_name(part, name);
        curl_mime_data(part, value.constData(), std::size_t(value.size()));
        return part;
    };
    // The id joins the size and the name: 5 bytes called a.png give 5_a.png.
    field("fileId", QByteArray::number(content.size()) + '_' + fileName);
    for (const char *name : {"initialPreview", "initialPreviewConfig", "initialPreviewThumbTags"})
        field(name, "[]");
    field("apitype", apitype);
    curl_mime_filename(field("HidoveImage", content), fileName);
    return mime;
}

void aim(CURL *curl, int port)
{
    const QByteArray url = "https://localhost:" + QByteArray::number(port) + "/upload.php";
    const QByteArray ca
        = QFile::encodeName(QDir(RelayProcess::certsDir()).filePath(QStringLiteral("ca.pem")));
    // curl copies the strings.
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

// libcurl takes any other count than the one it offered as a write error and ends the transfer.
std::size_t discard(char *, std::size_t size, std::size_t count, void *)
{
    return size * count;
}

} // namespace PlainUpload
