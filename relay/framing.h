#ifndef FRAMING_H
#define FRAMING_H

#include <QString>

#include <cstdint>

namespace httplib {
struct Request;
}

// How a request says where its body ends, judged before any of the body is read. httplib takes
// the first of several Content-Length headers, reads a negative or overlong one as a huge
// length, and treats any Transfer-Encoding but "chunked" as absent; such requests are refused.
namespace Framing {

// Why the request's framing is refused, or an empty text when it is sound.
QString problem(const httplib::Request &req);
bool isChunked(const httplib::Request &req);
// A body follows the headers (RFC 9112: a length or chunked coding announces it).
bool hasBody(const httplib::Request &req);
// The declared Content-Length, or -1 when there is none (call after problem() found none).
std::int64_t contentLength(const httplib::Request &req);

} // namespace Framing

#endif // FRAMING_H
