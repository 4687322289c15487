// Fuzzes the reading of a relay reply: UploadReply::parse() and linkFor() over any body bytes.
// The expected link is read from the JSON document directly, so the map conversion and the
// reading rule are checked against the JSON the relay sent, not against themselves.
#include "upload/hostcatalogue.h"
#include "upload/uploadreply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "fuzz_reply: invariant violated: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            violated(#cond);                                                                       \
    } while (0)

// Every code the client may ask for, and codes it never asks for but a reply may carry.
QStringList codes()
{
    QStringList out;
    for (const QString &label : HostCatalogue::labels())
        out << HostCatalogue::codeOf(label);
    out << QString() << QStringLiteral("ALI") << QStringLiteral("Ali")
        << QString::fromUtf8("ali\0", 4) << QString::fromUtf8("a\0li", 4)
        << QStringLiteral("url") << QStringLiteral("msg");
    // A catalogue that lost its codes would leave the fuzzer checking nothing of interest.
    if (out.size() != 15 || out.mid(0, 8).contains(QString()))
        violated("the host catalogue has eight non-empty codes");
    return out;
}

// A member by exact key. QJsonObject::value() misses keys that hold a NUL (its lookup and its
// order disagree), so the members are walked instead.
QJsonValue member(const QJsonObject &object, const QString &key)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key)
            return it.value();
    }
    return QJsonValue(QJsonValue::Undefined);
}

// The link under `code` as the JSON document holds it, or a null string.
QString linkInJson(const QJsonObject &reply, const QString &code)
{
    if (member(reply, QStringLiteral("msg")) != QJsonValue(QLatin1String("success")))
        return QString();
    const QJsonValue url = member(member(reply, QStringLiteral("data")).toObject(), "url");
    const QJsonValue link = member(url.toObject(), code);
    return link.isString() && !link.toString().isEmpty() ? link.toString() : QString();
}

} // namespace

// Qt 5.15's JSON parser leaks the first value of a repeated key when it is a non-empty object or
// array ({"a":{"b":1},"a":2}). Qt has no frame pointers, so the leak's stack ends in libQt5Core
// and only the module can be named; a `new` in our own code still shows as our frame.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QStringList allCodes = codes();
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
        static_cast<int>(size));

    const QVariantMap reply = UploadReply::parse(body);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    if (!isObject)
        CHECK(reply.isEmpty());
    const QJsonObject json = isObject ? document.object() : QJsonObject();

    QStringList keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys << it.key();
    keys.sort();
    CHECK(reply.keys() == keys);

    // The reply as the window shows it (the map back as JSON text) reads as the same reply.
    const QByteArray shown
        = QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson(QJsonDocument::Compact);
    const QVariantMap reread = UploadReply::parse(shown);
    CHECK(reread == reply);

    for (const QString &code : allCodes) {
        const std::optional<QString> link = UploadReply::linkFor(reply, code);
        const QString expected = linkInJson(json, code);
        CHECK(link.has_value() == !expected.isNull());
        if (link) {
            CHECK(!link->isEmpty());
            CHECK(*link == expected);
        }
        CHECK(UploadReply::linkFor(reread, code) == link);
    }
    return 0;
}
