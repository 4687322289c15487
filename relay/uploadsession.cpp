/*
 * Turns a stream of upload parts into one status and JSON reply, keeping text parts in memory and
 * streaming the first file part to a temporary file. Each beginPart() closes the part before it,
 * and partData() feeds whichever part current_ points to. finish() or refuse() then settles the
 * answer, and the first decision stands. The stored name comes from the content's hash and
 * detected type, so equal files share one stored copy.
 */
#include "uploadsession.h"

#include "upload/relayprotocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <map>

namespace {

// Where a file part is received until it is judged; nothing else in the data directory starts
// with a dot.
const char kTempPattern[] = ".upload-XXXXXX.part";
// Has to match each name that kTempPattern can produce, or removeLeftovers() would miss files.
const char kTempGlob[] = ".upload-*.part";

const std::map<int, const char *> kStatusTexts {{302, "moved"}, {303, "moved"}, {307, "moved"},
    {400, "bad request"}, {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"},
    {413, "request body too large"}, {414, "request URI too long"}, {415, "unsupported media type"},
    {416, "range not satisfiable"}, {417, "expectation failed"}, {500, "internal server error"},
    {503, "service unavailable"}};

} // namespace

UploadSession::UploadSession(UploadConfig config) : config_(std::move(config)) { }

// Defined here because the header only forward-declares QTemporaryFile and QCryptographicHash, and
// destroying their unique_ptr needs the complete types.
UploadSession::~UploadSession() = default; // the temporary file goes unless it was committed

bool UploadSession::beginPart(
    const std::string &name, const std::string &filename, const std::string &contentType)
{
    // Comes before the cap check, so that current_ is -1 for an unrecorded part and its data is
    // not added to the previous one.
    closeCurrentPart();
    if (static_cast<int>(parts_.size()) >= config_.maxParts) {
        tooManyParts_ = true;
        return true;
    }
    const bool isFile = name == RelayProtocol::kFilePart;
    parts_.push_back(Part {name, filename, contentType, {}, 0, isFile, false, {}});
    current_ = static_cast<int>(parts_.size()) - 1;

    if (parts_.back().isFile) {
        // A repeated file part is hashed too, for partsJson(), but only the first one reaches
        // head_ and temp_.
        partHash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        if (filePart_ < 0) {
            filePart_ = current_;
            if (config_.store && !storageFailed_) {
                temp_ = std::make_unique<QTemporaryFile>(
                    QDir(config_.dataDir).filePath(QLatin1String(kTempPattern)));
                // A failure here does not stop the body; finish() turns it into a 500.
                if (!temp_->open()) {
                    storageFailed_ = true;
                    temp_.reset();
                }
            }
        }
    }
    return true;
}

bool UploadSession::partData(const char *data, std::size_t size)
{
    // Counts the data of unrecorded parts too. A total of exactly maxBody still passes; one byte
    // more ends the upload.
    totalBytes_ += static_cast<qint64>(size);
    if (overLimit())
        return false;
    if (current_ < 0 || size == 0)
        return true; // data of a part beyond maxParts, or an empty chunk
    Part &part = parts_[static_cast<std::size_t>(current_)];
    part.size += static_cast<qint64>(size);

    if (!part.isFile) {
        const std::size_t kept = part.value.size();
        // With a cap of 4096, 4000 bytes kept and a chunk of 200, room is 96: 96 bytes are
        // appended and the part is marked truncated, while size counts all 200. The max keeps the
        // unsigned subtraction from wrapping.
        const std::size_t room = std::max<std::size_t>(config_.maxTextPart, kept) - kept;
        part.value.append(data, std::min(room, size));
        part.truncated |= size > room;
        return true;
    }

    partHash_->addData(data, static_cast<int>(size));
    if (current_ == filePart_) {
        // The head may arrive over several small chunks, so it is topped up until it holds
        // kSniffBytes.
        if (head_.size() < kSniffBytes)
            head_.append(data, std::min(kSniffBytes - head_.size(), size));
        if (temp_ && !storageFailed_
            && temp_->write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            storageFailed_ = true;
    }
    return true;
}

void UploadSession::closeCurrentPart()
{
    // Makes a second call harmless, as when finish() follows refuse().
    if (current_ < 0)
        return;
    Part &part = parts_[static_cast<std::size_t>(current_)];
    if (part.isFile && partHash_) {
        part.sha256 = partHash_->result().toHex();
        partHash_.reset();
    }
    current_ = -1;
}

void UploadSession::refuse(int status, const QString &message)
{
    closeCurrentPart();
    if (!decided())
        decide(status, message);
}

void UploadSession::finish(bool bodyComplete, int transportStatus)
{
    // The file's digest exists only after this, and sha256Hex_ is copied from it below.
    closeCurrentPart();
    if (decided())
        return;
    if (!bodyComplete) {
        if (overLimit() || transportStatus == 413)
            decide(413, QStringLiteral("request body too large"));
        else
            decide(400, QStringLiteral("malformed multipart/form-data body"));
        return;
    }

    // Set before validate(), which checks apitype_ against the host codes.
    if (const Part *part = findPart(RelayProtocol::kApiTypeField))
        apitype_ = QString::fromStdString(part->value);
    if (filePart_ >= 0) {
        const Part &file = parts_[static_cast<std::size_t>(filePart_)];
        kind_ = sniffImage(head_.data(), head_.size());
        sha256Hex_ = QString::fromLatin1(file.sha256);
    }

    // The order sets which answer wins: a storage failure hides a bad form, and a bad form hides a
    // wrong file type. commit() comes last, so a refused upload never gets its final name.
    const QString problem = validate();
    if (storageFailed_)
        decide(500, QStringLiteral("could not store the upload"));
    else if (!problem.isEmpty())
        decide(400, problem);
    else if (kind_ == ImageKind::None)
        decide(415, QStringLiteral("not an image"));
    else if (config_.store && !commit())
        decide(500, QStringLiteral("could not store the upload"));
    else
        decide(200, successReply(apitype_, link()));
}

// Succeeds if the final file exists at the end, whichever request put it there, so losing a race
// to an identical upload still counts as stored.
bool UploadSession::commit()
{
    if (!temp_ || storedName().isEmpty() || !temp_->flush())
        return false;
    // The same content may be stored already, or by another request just now.
    const QString finalPath = QDir(config_.dataDir).filePath(storedName());
    // After the rename the object still owns the file under its new name; without
    // setAutoRemove(false), the reset below would delete the stored upload.
    if (!QFileInfo::exists(finalPath) && temp_->rename(finalPath))
        temp_->setAutoRemove(false);
    temp_.reset();
    return QFileInfo::exists(finalPath);
}

// Replaces any earlier answer, so callers check decided() first.
void UploadSession::decide(int status, const QJsonObject &reply)
{
    status_ = status;
    reply_ = reply;
}

void UploadSession::decide(int status, const QString &refusal)
{
    decide(status, refusalReply(status, refusal));
}

// For a truncated text part, size exceeds the length of value, since it counts the bytes received.
QJsonArray UploadSession::partsJson() const
{
    QJsonArray out;
    for (const Part &part : parts_) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), QString::fromStdString(part.name));
        o.insert(QStringLiteral("filename"), QString::fromStdString(part.filename));
        o.insert(QStringLiteral("content_type"), QString::fromStdString(part.contentType));
        if (part.isFile)
            o.insert(QStringLiteral("sha256"), QString::fromLatin1(part.sha256));
        else
            o.insert(QStringLiteral("value"), QString::fromStdString(part.value));
        o.insert(QStringLiteral("size"), static_cast<double>(part.size));
        out.append(o);
    }
    return out;
}

bool UploadSession::inFilePart() const
{
    return current_ >= 0 && parts_[static_cast<std::size_t>(current_)].isFile;
}

// Empty until finish() has set both the kind and the hash, and for content that is not a
// recognised image.
QString UploadSession::storedName() const
{
    if (kind_ == ImageKind::None || sha256Hex_.isEmpty())
        return QString();
    return sha256Hex_ + QLatin1Char('.') + QLatin1String(imageExtension(kind_));
}

QString UploadSession::link() const
{
    const QString name = storedName();
    return name.isEmpty() ? QString() : config_.linkBase + name;
}

// Tells an empty file, 0, from no file part at all, -1.
qint64 UploadSession::fileBytes() const
{
    return filePart_ >= 0 ? parts_[static_cast<std::size_t>(filePart_)].size : -1;
}

// Without a message, 404 gives "not found", and a code outside the table gives "error".
QJsonObject UploadSession::refusalReply(int code, const QString &message)
{
    const auto text = kStatusTexts.find(code);
    const char *fallback = text != kStatusTexts.end() ? text->second : "error";
    return QJsonObject {{QStringLiteral("code"), code},
        {QStringLiteral("msg"), message.isEmpty() ? QString::fromLatin1(fallback) : message}};
}

// The link is keyed by the host code: for "ali", data is {"url": {"ali": link}}.
QJsonObject UploadSession::successReply(const QString &apitype, const QString &link)
{
    QJsonObject url;
    url.insert(apitype, link);
    QJsonObject data;
    data.insert(QStringLiteral("url"), url);
    QJsonObject o;
    o.insert(QStringLiteral("code"), 200);
    o.insert(QStringLiteral("msg"), QStringLiteral("success"));
    o.insert(QStringLiteral("data"), data);
    return o;
}

// The glob also matches files still being received, so this must not run while a session is using
// dataDir. QDir::Hidden is needed because the names start with a dot.
void UploadSession::removeLeftovers(const QString &dataDir)
{
    QDir dir(dataDir);
    const QStringList names = dir.entryList(
        QStringList(QLatin1String(kTempGlob)), QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        dir.remove(name);
}
