// How a request says where its body ends, judged before any of the body is read. httplib takes
// the first of several Content-Length headers, reads a negative or overlong one as a huge
// length, and treats any Transfer-Encoding but "chunked" as absent; such requests are refused.
#include "relayservice.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace {

// 18 digits always fit a signed 64-bit length; nothing the relay accepts is longer.
constexpr int kMaxLengthDigits = 18;

bool isLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > kMaxLengthDigits)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isChunked(const httplib::Request &req)
{
    return QByteArray::fromStdString(req.get_header_value("Transfer-Encoding")).trimmed().toLower()
        == "chunked";
}

// Why the request's framing is refused, or an empty text when it is sound.
QString framingProblem(const httplib::Request &req)
{
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    QByteArray first;
    for (std::size_t i = 0; i < lengths; ++i) {
        // A list ("5, 5") is several values in one header.
        const QList<QByteArray> values
            = QByteArray::fromStdString(req.get_header_value("Content-Length", i)).split(',');
        for (const QByteArray &raw : values) {
            const QByteArray value = raw.trimmed();
            if (!isLength(value))
                return QStringLiteral("bad Content-Length");
            if (first.isNull())
                first = value;
            else if (value.toLongLong() != first.toLongLong())
                return QStringLiteral("conflicting Content-Length headers");
        }
    }
    const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
    if (codings > 0) {
        if (codings > 1 || !isChunked(req))
            return QStringLiteral("unsupported Transfer-Encoding");
        if (lengths > 0)
            return QStringLiteral("both Content-Length and Transfer-Encoding");
    }
    return QString();
}

} // namespace

bool RelayService::hasBody(const Request &req)
{
    return req.has_header("Content-Length") || isChunked(req);
}

qint64 RelayService::contentLength(const Request &req)
{
    if (!req.has_header("Content-Length"))
        return -1;
    bool ok = false;
    const qint64 n = QByteArray::fromStdString(req.get_header_value("Content-Length"))
                         .split(',')
                         .first()
                         .trimmed()
                         .toLongLong(&ok);
    return ok ? n : -1;
}

int RelayService::refuseBadFraming(const Request &req, Response &res)
{
    QString message = framingProblem(req);
    int status = message.isEmpty() ? 0 : 400;
    if (status == 0 && contentLength(req) > options_.maxBody) {
        message = QStringLiteral("request body too large");
        status = 413;
    }
    if (status != 0) {
        // The body cannot be read (or not where it ends): the answer goes out and the
        // connection ends.
        setRefusal(res, status, message);
        endAfterAnswer(req, res);
        recordRefusal(req, status, message, false);
    }
    return status;
}

bool RelayService::drain(const Request &req, const ContentReader &reader)
{
    if (!hasBody(req))
        return true;
    // A multipart body needs the multipart overload: httplib calls the (then empty) part
    // callbacks for it otherwise.
    if (req.is_multipart_form_data()) {
        return reader([](const httplib::MultipartFormData &) { return true; },
            [](const char *, std::size_t) { return true; });
    }
    return reader([](const char *, std::size_t) { return true; });
}
