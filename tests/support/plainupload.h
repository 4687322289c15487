#ifndef PLAINUPLOAD_H
#define PLAINUPLOAD_H

#include <QByteArray>

#include <curl/curl.h>

#include <cstddef>

// An upload as any libcurl client would send it, without our upload client: for tests of the
// relay itself.
namespace PlainUpload {

// The relay's six-part form for a file called `fileName` holding `content`; the caller frees
// it with curl_mime_free() after the transfer.
curl_mime *form(
    CURL *curl, const char *fileName, const QByteArray &content, const char *apitype = "ali");

// Aims `curl` at /upload.php of the loopback relay on `port`, trusting the test CA, no proxy.
void aim(CURL *curl, int port);

// A write callback that drops the reply.
std::size_t discard(char *data, std::size_t size, std::size_t count, void *userdata);

} // namespace PlainUpload

#endif // PLAINUPLOAD_H
