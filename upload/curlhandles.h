/*
 * Ties each libcurl handle type to its own free function through unique_ptr, which calls the
 * deleter only for a pointer that is not null.
 */
#ifndef CURLHANDLES_H
#define CURLHANDLES_H

#include <curl/curl.h>

#include <memory>

// libcurl's handles, freed by their owners as they go.
struct CurlEasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct CurlMimeDeleter
{
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using Mime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using Slist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

#endif // CURLHANDLES_H
