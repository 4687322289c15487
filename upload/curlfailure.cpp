#include "curlfailure.h"

namespace CurlFailure {

namespace {

bool isTlsFailure(CURLcode code)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// With a proxy in play a failed connection is to the proxy: curl connects nowhere else first.
// A CONNECT the proxy answered means the proxy was reached and the relay was not.
UploadFailure unreachable(const Context &context)
{
    return context.throughProxy && context.connectCode == 0 ? UploadFailure::ProxyUnreachable
                                                            : UploadFailure::RelayUnreachable;
}

} // namespace

UploadFailure of(CURLcode result, const Context &context)
{
    using Phase = TransferWatchdog::Phase;
    // The relay is not reached before the tunnel stands, so a refused CONNECT is the proxy's
    // own: 407, or 401 as some proxies (tinyproxy) answer credentials they do not take.
    if (context.connectCode == 407 || context.connectCode == 401)
        return UploadFailure::ProxyAuthRequired;
    if (isTlsFailure(result))
        return UploadFailure::TlsFailed;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UploadFailure::ProxyUnreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
        return UploadFailure::RelayUnreachable;
    case CURLE_COULDNT_CONNECT:
        return unreachable(context);
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY:
        return UploadFailure::ProxyUnreachable;
#endif
    case CURLE_OPERATION_TIMEDOUT:
        // Only the connect limit is curl's; a reused connection has no connect phase.
        if (context.phase == Phase::Send)
            return UploadFailure::Stalled;
        if (context.phase == Phase::Reply)
            return UploadFailure::ReplyTooSlow;
        return unreachable(context);
    case CURLE_ABORTED_BY_CALLBACK:
        return UploadFailure::Aborted;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
        return UploadFailure::ClientError;
    default:
        return UploadFailure::ConnectionLost;
    }
}

} // namespace CurlFailure
