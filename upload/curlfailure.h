#ifndef CURLFAILURE_H
#define CURLFAILURE_H

#include "transferwatchdog.h"
#include "uploadfailure.h"

#include <curl/curl.h>

// What a failed transfer's CURLcode means for the user, once our own callbacks have had their
// say (an abort, a bound, a reply too large).
namespace CurlFailure {

struct Context
{
    TransferWatchdog::Phase phase = TransferWatchdog::Phase::Connect;
    bool throughProxy = false;
    long connectCode = 0; // the proxy's answer to CONNECT; 0 when there was none
};

UploadFailure of(CURLcode result, const Context &context);

} // namespace CurlFailure

#endif // CURLFAILURE_H
