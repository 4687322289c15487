// What makes the parts of an upload the client's form: names, text fields, the file and its
// fileId, the host code.
#include "uploadsession.h"

#include "upload/hostcatalogue.h"
#include "upload/relayprotocol.h"

#include <algorithm>

namespace {

using namespace RelayProtocol;

// The text parts the client sends, in the order it sends them.
const char *const kTextParts[] = {kFileIdField, kInitialPreviewField, kInitialPreviewConfigField,
    kInitialPreviewThumbTagsField, kApiTypeField};
const char *const kPreviewParts[]
    = {kInitialPreviewField, kInitialPreviewConfigField, kInitialPreviewThumbTagsField};

bool isTextPartName(const std::string &name)
{
    return std::any_of(
        std::begin(kTextParts), std::end(kTextParts), [&](const char *n) { return name == n; });
}

// libcurl (7.81 and later) writes a form part's file name with '"', CR and LF percent-escaped.
std::string escapedLikeCurl(const std::string &name)
{
    QByteArray out = QByteArray::fromStdString(name);
    return out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A").toStdString();
}

// The client sends a file's base name: no directory part, no control characters. A backslash
// is part of a name where the client runs on Linux, so it is taken as one.
bool isBaseName(const std::string &name)
{
    if (name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(),
        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

QString UploadSession::validate() const
{
    QString problem = validateNames();
    if (problem.isEmpty())
        problem = validateFields();
    if (problem.isEmpty())
        problem = validateFileId();
    if (problem.isEmpty() && !isHostCode(apitype_))
        problem = QStringLiteral("unknown apitype");
    return problem;
}

// Each part the form has, once, and nothing else.
QString UploadSession::validateNames() const
{
    if (tooManyParts_)
        return QStringLiteral("too many parts");
    for (const Part &part : parts_) {
        if (part.name.empty())
            return QStringLiteral("a part has no name");
        if (!part.isFile && !isTextPartName(part.name))
            return QStringLiteral("unexpected part: %1").arg(QString::fromStdString(part.name));
        const auto count = std::count_if(
            parts_.begin(), parts_.end(), [&](const Part &p) { return p.name == part.name; });
        if (count > 1)
            return QStringLiteral("duplicate part: %1").arg(QString::fromStdString(part.name));
    }
    for (const char *name : kTextParts) {
        if (!findPart(name))
            return QStringLiteral("missing part: %1").arg(QLatin1String(name));
    }
    if (!findPart(kFilePart))
        return QStringLiteral("missing part: %1").arg(QLatin1String(kFilePart));
    return QString();
}

// Text fields are text, whole, and the three previews empty; the file has a base name.
QString UploadSession::validateFields() const
{
    for (const char *name : kTextParts) {
        const Part &part = *findPart(name);
        if (!part.filename.empty())
            return QStringLiteral("part %1 is a file, not a text field").arg(QLatin1String(name));
        if (part.truncated)
            return QStringLiteral("part %1 is too large").arg(QLatin1String(name));
    }
    const Part &file = *findPart(kFilePart);
    if (file.filename.empty())
        return QStringLiteral("part %1 has no file name").arg(QLatin1String(kFilePart));
    if (!isBaseName(file.filename))
        return QStringLiteral("part %1: file name is not a base name")
            .arg(QLatin1String(kFilePart));
    for (const char *name : kPreviewParts) {
        if (findPart(name)->value != kEmptyPreview)
            return QStringLiteral("part %1 must be []").arg(QLatin1String(name));
    }
    return QString();
}

// fileId: "<size in bytes>_<base name>", of the file as sent.
QString UploadSession::validateFileId() const
{
    const Part &file = *findPart(kFilePart);
    const std::string &fileId = findPart(kFileIdField)->value;
    const std::size_t underscore = fileId.find('_');
    const std::string sizeText = fileId.substr(0, underscore);
    const bool sizeOk = underscore != std::string::npos && !sizeText.empty() && sizeText.size() < 20
        && std::all_of(
            sizeText.begin(), sizeText.end(), [](char c) { return c >= '0' && c <= '9'; })
        && std::stoull(sizeText) == static_cast<unsigned long long>(file.size);
    if (!sizeOk)
        return QStringLiteral("fileId does not start with the file's size");
    const std::string name = fileId.substr(underscore + 1);
    if (name != file.filename && escapedLikeCurl(name) != file.filename)
        return QStringLiteral("fileId does not name the uploaded file");
    return QString();
}

const UploadSession::Part *UploadSession::findPart(const char *name) const
{
    for (const Part &part : parts_) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

bool UploadSession::isHostCode(const QString &apitype)
{
    static const QStringList codes = HostCatalogue::codes();
    return codes.contains(apitype); // case sensitive: codes go byte for byte
}
