// Fuzzes the window's reading of another launch's message payload: HandoffMessage::decode()
// over any bytes. What it takes must be paths and tokens a launch could have sent, and sending
// them again must give back exactly the same bytes, so nothing is read as a different file or
// token.
#include "app/handoffmessage.h"
#include "tests/support/fuzzcheck.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using FuzzCheck::violated;

bool isTokenText(const QByteArray &token)
{
    if (token.size() > HandoffMessage::kMaxTokenBytes || token.contains('\0'))
        return false;
    for (const QChar c : QString::fromUtf8(token)) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(HandoffMessage::kMaxBytes - HandoffMessage::kLengthBytes))
        return 0; // the window drops these before reading them
    const QByteArray payload(reinterpret_cast<const char *>(data), int(size));
    const std::optional<HandoffMessage::Received> received = HandoffMessage::decode(payload);
    if (!received)
        return 0;
    const QStringList *files = &received->files;
    CHECK(isTokenText(received->activation.xdgToken));
    CHECK(isTokenText(received->activation.startupId));
    for (const QString &path : *files) {
        CHECK(!path.isEmpty());
        CHECK(QDir::isAbsolutePath(path));
        CHECK(!path.contains(QChar(0)));
    }
    const QList<HandoffMessage::Message> again
        = HandoffMessage::encode(*files, received->activation);
    CHECK(again.size() == 1);
    CHECK(again.first().files == files->size());
    CHECK(HandoffMessage::declaredLength(again.first().bytes) == quint32(size));
    CHECK(again.first().bytes.mid(HandoffMessage::kLengthBytes) == payload);
    return 0;
}
