#ifndef UPLOADSESSION_H
#define UPLOADSESSION_H

#include "imagesniffer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QCryptographicHash;
class QTemporaryFile;

// What one upload request may do and where its file goes.
struct UploadConfig
{
    QString dataDir; // accepted files land here as <sha256hex>.<ext>; temp files too
    QString linkBase; // the link is linkBase + stored file name
    qint64 maxBody = qint64(4) << 30; // part bytes accepted before a 413
    int maxTextPart = 4096; // bytes kept of a text part; a longer one is refused
    int maxParts = 64; // parts recorded; more are refused
    bool store = true; // false: judge and hash only, write nothing to disk
};

// One POST /upload.php, fed part by part as httplib's multipart reader (or a fuzzer) delivers
// it. It knows no socket: beginPart()/partData() take the parsed parts, finish() decides the
// answer. The file part is streamed to a temporary file in the data directory and hashed on the
// way; nothing a client sends takes part in a path on disk.
class UploadSession
{
public:
    struct Part
    {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string value; // text parts: the first maxTextPart bytes
        qint64 size = 0;
        bool isFile = false; // the HidoveImage part
        bool truncated = false;
        QByteArray sha256; // file parts, hex, once the part is complete
    };

    explicit UploadSession(UploadConfig config);
    ~UploadSession(); // removes a temporary file that was not committed

    // A part's headers. Returns true (a bad part is refused at finish(), after the body).
    bool beginPart(
        const std::string &name, const std::string &filename, const std::string &contentType);
    // Bytes of the current part. Returns false only when the body is over maxBody.
    bool partData(const char *data, std::size_t size);
    // The body ended: bodyComplete is what the content reader returned, transportStatus the
    // status it set on failure (413 over the payload limit, else 400). Decides the answer,
    // stores an accepted file.
    void finish(bool bodyComplete, int transportStatus);
    // Decides a refusal for the whole request without looking at parts (e.g. not multipart).
    void refuse(int status, const QString &message);

    bool decided() const { return status_ != 0; }
    int status() const { return status_; }
    const QJsonObject &reply() const { return reply_; }
    QJsonArray partsJson() const;
    const std::vector<Part> &parts() const { return parts_; }
    bool inFilePart() const;
    qint64 bytesReceived() const { return totalBytes_; }
    // Bytes of the file part (the first HidoveImage part) received so far; -1 without one.
    qint64 fileBytes() const;
    bool overLimit() const { return totalBytes_ > config_.maxBody; }

    // Known once finish() has seen the parts (also in a refusal, where possible).
    QString apitype() const { return apitype_; }
    ImageKind kind() const { return kind_; }
    QString sha256Hex() const { return sha256Hex_; }
    QString storedName() const; // <sha256hex>.<ext>, or empty
    QString link() const; // linkBase + storedName(), or empty

    static bool isHostCode(const QString &apitype);
    // {"code": code, "msg": message, or the status's text without one}
    static QJsonObject refusalReply(int code, const QString &message = QString());
    static QJsonObject successReply(const QString &apitype, const QString &link);
    // Removes the temporary files a killed run left in dataDir.
    static void removeLeftovers(const QString &dataDir);

private:
    void decide(int status, const QJsonObject &reply);
    void decide(int status, const QString &refusal);
    void closeCurrentPart();
    // What the parts get wrong, or an empty text (uploadrules.cpp).
    QString validate() const;
    QString validateNames() const;
    QString validateFields() const;
    QString validateFileId() const;
    const Part *findPart(const char *name) const;
    bool commit();

    UploadConfig config_;
    std::vector<Part> parts_;
    int current_ = -1; // index into parts_ of the part being received, -1 for none
    bool tooManyParts_ = false;
    qint64 totalBytes_ = 0;

    std::unique_ptr<QCryptographicHash> partHash_; // of the file part being received
    int filePart_ = -1; // index of the first HidoveImage part: the one judged and stored
    std::string head_; // its first kSniffBytes
    std::unique_ptr<QTemporaryFile> temp_; // its bytes
    bool storageFailed_ = false;

    int status_ = 0;
    QJsonObject reply_;
    QString apitype_;
    ImageKind kind_ = ImageKind::None;
    QString sha256Hex_;
};

#endif // UPLOADSESSION_H
