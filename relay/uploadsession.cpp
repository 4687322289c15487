#include "uploadsession.h"

#include "upload/relayprotocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace {

// Where a file part is received until it is judged; nothing else in the data directory starts
// with a dot.
const char kTempPattern[] = ".upload-XXXXXX.part";
const char kTempGlob[] = ".upload-*.part";

QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace

UploadSession::UploadSession(UploadConfig config) : config_(std::move(config))
{
    parts_.reserve(static_cast<std::size_t>(std::max(config_.maxParts, 0)));
}

UploadSession::~UploadSession()
{
    temp_.reset(); // auto-removes the file unless it was committed
}

bool UploadSession::beginPart(
    const std::string &name, const std::string &filename, const std::string &contentType)
{
    closeCurrentPart();
    if (static_cast<int>(parts_.size()) >= config_.maxParts) {
        tooManyParts_ = true;
        return true;
    }
    Part part;
    part.name = name;
    part.filename = filename;
    part.contentType = contentType;
    part.isFile = name == RelayProtocol::kFilePart;
    parts_.push_back(std::move(part));
    current_ = static_cast<int>(parts_.size()) - 1;

    if (parts_.back().isFile) {
        partHash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        if (filePart_ < 0) {
            filePart_ = current_;
            if (config_.store && !storageFailed_) {
                temp_ = std::make_unique<QTemporaryFile>(
                    QDir(config_.dataDir).filePath(QLatin1String(kTempPattern)));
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
    totalBytes_ += static_cast<qint64>(size);
    if (totalBytes_ > config_.maxBody) {
        overLimit_ = true;
        return false;
    }
    if (current_ < 0 || size == 0)
        return true; // data of a part beyond maxParts, or an empty chunk
    Part &part = parts_[static_cast<std::size_t>(current_)];
    part.size += static_cast<qint64>(size);

    if (!part.isFile) {
        const std::size_t room = static_cast<std::size_t>(config_.maxTextPart) > part.value.size()
            ? static_cast<std::size_t>(config_.maxTextPart) - part.value.size()
            : 0;
        part.value.append(data, std::min(room, size));
        if (size > room)
            part.truncated = true;
        return true;
    }

    partHash_->addData(data, static_cast<int>(size));
    if (current_ == filePart_) {
        if (head_.size() < kSniffBytes)
            head_.append(data, std::min(kSniffBytes - head_.size(), size));
        if (temp_ && !storageFailed_) {
            if (temp_->write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
                storageFailed_ = true;
        }
    }
    return true;
}

void UploadSession::closeCurrentPart()
{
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
        decide(status, refusalReply(status, message));
}

void UploadSession::finish(bool bodyComplete, int transportStatus)
{
    closeCurrentPart();
    if (decided())
        return;
    if (!bodyComplete) {
        if (overLimit_ || transportStatus == 413)
            decide(413, refusalReply(413, QStringLiteral("request body too large")));
        else
            decide(400, refusalReply(400, QStringLiteral("malformed multipart/form-data body")));
        return;
    }

    for (const Part &part : parts_) {
        if (part.name == RelayProtocol::kApiTypeField && !part.isFile) {
            apitype_ = utf8(part.value);
            break;
        }
    }
    if (filePart_ >= 0) {
        const Part &file = parts_[static_cast<std::size_t>(filePart_)];
        kind_ = sniffImage(head_.data(), head_.size());
        sha256Hex_ = QString::fromLatin1(file.sha256);
    }

    if (storageFailed_) {
        decide(500, refusalReply(500, QStringLiteral("could not store the upload")));
        return;
    }
    const QString problem = validate();
    if (!problem.isEmpty()) {
        decide(400, refusalReply(400, problem));
        return;
    }
    if (kind_ == ImageKind::None) {
        decide(415, refusalReply(415, QStringLiteral("not an image")));
        return;
    }
    if (config_.store && !commit()) {
        decide(500, refusalReply(500, QStringLiteral("could not store the upload")));
        return;
    }
    decide(200, successReply(apitype_, link()));
}

bool UploadSession::commit()
{
    if (!temp_ || storedName().isEmpty())
        return false;
    const QString finalPath = QDir(config_.dataDir).filePath(storedName());
    if (!temp_->flush())
        return false;
    bool ok = false;
    if (QFileInfo::exists(finalPath)) {
        ok = true; // the same content is stored already; the temp file goes away
    } else if (temp_->rename(finalPath)) {
        temp_->setAutoRemove(false);
        temp_.reset();
        ok = true;
    } else {
        ok = QFileInfo::exists(finalPath); // another request stored it just now
    }
    temp_.reset();
    return ok;
}

void UploadSession::decide(int status, const QJsonObject &reply)
{
    status_ = status;
    reply_ = reply;
}

QJsonArray UploadSession::partsJson() const
{
    QJsonArray out;
    for (const Part &part : parts_) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), utf8(part.name));
        o.insert(QStringLiteral("filename"), utf8(part.filename));
        o.insert(QStringLiteral("content_type"), utf8(part.contentType));
        if (part.isFile)
            o.insert(QStringLiteral("sha256"), QString::fromLatin1(part.sha256));
        else
            o.insert(QStringLiteral("value"), utf8(part.value));
        o.insert(QStringLiteral("size"), static_cast<double>(part.size));
        out.append(o);
    }
    return out;
}

bool UploadSession::inFilePart() const
{
    return current_ >= 0 && parts_[static_cast<std::size_t>(current_)].isFile;
}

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

qint64 UploadSession::fileBytes() const
{
    return filePart_ >= 0 ? parts_[static_cast<std::size_t>(filePart_)].size : -1;
}

QJsonObject UploadSession::refusalReply(int code, const QString &message)
{
    QJsonObject o;
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("msg"), message);
    return o;
}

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

int UploadSession::removeLeftovers(const QString &dataDir)
{
    QDir dir(dataDir);
    const QStringList names = dir.entryList(
        QStringList(QLatin1String(kTempGlob)), QDir::Files | QDir::Hidden | QDir::System);
    int removed = 0;
    for (const QString &name : names) {
        if (dir.remove(name))
            ++removed;
    }
    return removed;
}
