// Fuzzes the reading of a relay reply: UploadReply::parse(), read() and linkFor() over any body
// bytes.
// The expected link is read from the JSON document directly, so the map conversion and the
// reading rule are checked against the JSON the relay sent, not against themselves.
#include "tests/support/fuzzcheck.h"
#include "upload/hostcatalogue.h"
#include "upload/uploadreply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Every code the client may ask for, and codes it never asks for but a reply may carry.
QStringList codes()
{
    QStringList out;
    for (const QString &label : HostCatalogue::labels())
        out << HostCatalogue::codeOf(label);
    out << QString() << QStringLiteral("ALI") << QStringLiteral("Ali")
        << QString::fromUtf8("ali\0", 4) << QString::fromUtf8("a\0li", 4) << QStringLiteral("url")
        << QStringLiteral("msg");
    // A catalogue that lost its codes would leave the fuzzer checking nothing of interest.
    if (out.size() != 15 || out.mid(0, 8).contains(QString()))
        FuzzCheck::violated("the host catalogue has eight non-empty codes");
    return out;
}

// The members under a key, walked rather than looked up: QJsonObject::value() misses keys that
// hold a NUL, and Qt's decoding can give two members one key ("\xEF\xBB\xBF" and "" both read
// as ""), of which the map keeps one.
QVector<QJsonValue> members(const QJsonObject &object, const QString &key)
{
    QVector<QJsonValue> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key)
            out << it.value();
    }
    return out;
}

QVector<QJsonValue> members(const QVector<QJsonValue> &objects, const QString &key)
{
    QVector<QJsonValue> out;
    for (const QJsonValue &object : objects)
        out << members(object.toObject(), key);
    return out;
}

// The links the JSON document may mean under `code`, and whether it means only one thing.
struct Candidates
{
    QStringList links;
    bool unambiguous = true;
};

Candidates linksInJson(const QJsonObject &reply, const QString &code)
{
    Candidates out;
    const QVector<QJsonValue> msg = members(reply, QStringLiteral("msg"));
    const QVector<QJsonValue> data = members(reply, QStringLiteral("data"));
    const QVector<QJsonValue> url = members(data, QStringLiteral("url"));
    const QVector<QJsonValue> link = members(url, code);
    out.unambiguous = msg.size() <= 1 && data.size() <= 1 && url.size() <= 1 && link.size() <= 1;
    if (!msg.contains(QJsonValue(QLatin1String("success"))))
        return out;
    for (const QJsonValue &value : link) {
        if (value.isString() && !value.toString().trimmed().isEmpty())
            out.links << value.toString().trimmed();
    }
    return out;
}

// Links that are plainly good (DNS labels of at most 63 letters and digits): a reading rule that
// refuses one of these is wrong.
bool plainlyGood(const QString &link)
{
    static const QRegularExpression pattern(
        QStringLiteral("^https?://[A-Za-z0-9]{1,63}(\\.[A-Za-z0-9]{1,63})*(/[A-Za-z0-9._~/-]*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return link.size() <= UploadReply::kMaxLinkBytes && pattern.match(link).hasMatch();
}

bool startsWithHttp(const QString &link)
{
    return link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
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
    const QByteArray body
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));

    const QVariantMap reply = UploadReply::parse(body);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    if (!isObject)
        CHECK(reply.isEmpty());
    const QJsonObject json = isObject ? document.object() : QJsonObject();

    QSet<QString> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys << it.key();
    const QStringList mapKeys = reply.keys();
    CHECK(QSet<QString>(mapKeys.begin(), mapKeys.end()) == keys);

    // The reply as the window shows it (the map back as JSON text) reads the same again where
    // it matters: its members, its msg and its links. Numbers may come back rounded (Qt writes
    // integers past 2^53 as doubles), and a text that starts with U+FEFF is not checked at
    // all: Qt writes that character, and drops it when reading.
    const QByteArray shown
        = QJsonDocument(QJsonObject::fromVariantMap(reply)).toJson(QJsonDocument::Compact);
    const bool rereadable = !shown.contains("\xEF\xBB\xBF");
    const QVariantMap reread = UploadReply::parse(shown);
    const QVariant msg = reply.value(QStringLiteral("msg"));
    if (rereadable) {
        CHECK(reread.keys() == reply.keys());
        if (msg.userType() == QMetaType::QString)
            CHECK(reread.value(QStringLiteral("msg")) == msg);
    }

    for (const QString &code : allCodes) {
        const std::optional<QString> link = UploadReply::linkFor(reply, code);
        const Candidates expected = linksInJson(json, code);
        CHECK(UploadReply::read(reply, code).link == link);
        if (link) {
            CHECK(!link->isEmpty());
            CHECK(*link == link->trimmed());
            CHECK(startsWithHttp(*link));
            CHECK(link->toUtf8().size() <= UploadReply::kMaxLinkBytes);
            CHECK(expected.links.contains(*link));
        } else if (expected.unambiguous) {
            for (const QString &candidate : expected.links)
                CHECK(!plainlyGood(candidate));
        }
        if (rereadable)
            CHECK(UploadReply::linkFor(reread, code) == link);
    }
    return 0;
}
