#include "framing.h"

#include <httplib.h>

#include <QByteArray>
#include <QList>

namespace Framing {

namespace {

// 18 digits always fit a signed 64-bit length; nothing the relay accepts is longer.
constexpr int kMaxLengthDigits = 18;

bool isLength(const QByteArray &value)
{
    if (value.isEmpty() || value.size() > kMaxLengthDigits)
        return false;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

QString problem(const httplib::Request &req)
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

bool isChunked(const httplib::Request &req)
{
    return QByteArray::fromStdString(req.get_header_value("Transfer-Encoding")).trimmed().toLower()
        == "chunked";
}

bool hasBody(const httplib::Request &req)
{
    return req.has_header("Content-Length") || isChunked(req);
}

std::int64_t contentLength(const httplib::Request &req)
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

} // namespace Framing
