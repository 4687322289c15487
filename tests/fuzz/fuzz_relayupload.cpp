// Fuzzes the relay's handling of an upload below the socket: the multipart parts httplib would
// hand over, fed into UploadSession, and the content judged by the image sniffer. Whatever the
// parts say, an upload may only ever leave <sha256>.<ext> files in the data directory.
//
// Input (decoded leniently: bytes past the end read as zero):
//   byte 0       config: bit 0 store files, bits 1-2 maxBody, bits 3-4 maxParts, bit 5 the
//                data directory is missing (storing fails)
//   then ops, each an op byte (taken modulo 7) and its operands:
//     0 part     name selector, file name (length byte + bytes), content type selector
//     1 data     length (2 bytes) + bytes
//     2 fill     count byte, value byte: count * 256 copies of value
//     3 fileId   a fileId part "<size>_<file name>" for the file part as sent so far
//     4 form     the three "[]" parts and an apitype part (selector byte)
//     5 finish   flags byte: bit 0 body complete, bit 1 transport status 413 (else 400);
//                the next op starts a new upload in the same data directory
//     6 refuse   status selector
// A name or content type selector below 0x80 picks from a table, else (selector - 0x80)
// bytes of raw text follow.
//
// The harness works inside a private temporary directory: the data directory is in it, and
// it is the working directory and TMPDIR while an input runs, so that a stray relative or
// temporary write lands where it is seen. Give -artifact_prefix an absolute path.
#include "imagesniffer.h"
#include "tests/support/fuzzcheck.h"
#include "upload/hostcatalogue.h"
#include "upload/uploadreply.h"
#include "uploadsession.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char kFilePart[] = "HidoveImage";
const char *const kNames[] = {"fileId", "initialPreview", "initialPreviewConfig",
    "initialPreviewThumbTags", "apitype", kFilePart, "", "HidoveImage[]"};
const char *const kContentTypes[] = {"", "image/png", "application/octet-stream", "text/plain"};
// An apitype selector picks one of the host codes, or after them one the relay must refuse.
const char *const kBadApitypes[] = {"", "ALI", "nope", "ali "};
const qint64 kMaxBodies[] = {qint64(4) << 30, 64, 4096, 64 * 1024};
const int kMaxParts[] = {64, 6, 1, 0};
const int kRefusals[] = {400, 413, 415, 500};
constexpr qint64 kFillBudget = 256 * 1024; // bytes one input may feed, to stay fast
constexpr int kMaxSessions = 8;

std::string g_home; // working directory to return to
std::unique_ptr<QTemporaryDir> g_root;
QString g_dataDir;

const std::vector<std::string> &apitypes()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const QString &code : HostCatalogue::codes())
            out.push_back(code.toStdString());
        out.insert(out.end(), std::begin(kBadApitypes), std::end(kBadApitypes));
        return out;
    }();
    return all;
}

// libFuzzer saves the crashing input relative to the folder it started in.
void backHome()
{
    if (!g_home.empty() && chdir(g_home.c_str()) != 0)
        std::perror("chdir");
}

using FuzzCheck::violated;

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) { }
    bool atEnd() const { return pos_ >= n_; }
    std::uint8_t byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    std::string bytes(std::size_t count)
    {
        const std::size_t take = std::min(count, n_ - std::min(pos_, n_));
        std::string out(reinterpret_cast<const char *>(p_ + pos_), take);
        pos_ += take;
        return out;
    }
    std::string text(const char *const *table, std::size_t tableSize)
    {
        const std::uint8_t selector = byte();
        if (selector < 0x80)
            return table[selector % tableSize];
        return bytes(selector - 0x80u);
    }

private:
    const std::uint8_t *p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

ImageKind sniffExact(const QByteArray &bytes)
{
    // An exact-size heap copy, so that ASan sees any read past the end.
    const std::size_t n
        = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), kSniffBytes);
    std::unique_ptr<char[]> copy(new char[n ? n : 1]);
    std::memcpy(copy.get(), bytes.constData(), n);
    return sniffImage(n ? copy.get() : nullptr, n);
}

void checkSniffer(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const ImageKind kind = sniffImage(bytes, size);
    CHECK(kind == sniffImage(bytes, std::min(size, kSniffBytes)));
    CHECK((kind == ImageKind::None) == (*imageExtension(kind) == '\0'));
    CHECK((kind == ImageKind::None) == (*imageMimeType(kind) == '\0'));
    if (kind != ImageKind::None)
        CHECK(std::strcmp(mimeTypeForExtension(imageExtension(kind)), imageMimeType(kind)) == 0);
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isStoredName(const QString &name)
{
    static const QRegularExpression stored(
        QStringLiteral("^[0-9a-f]{64}\\.(png|jpg|gif|bmp|tiff|webp|ico|svg|svgz|xbm)$"));
    return stored.match(name).hasMatch();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One upload as a client sent it, and what the harness knows it sent.
class Upload
{
public:
    explicit Upload(const UploadConfig &config) : config_(config), session_(config) { }

    bool stopped() const { return stopped_; }

    void beginPart(const std::string &name, const std::string &filename, const std::string &type)
    {
        if (stopped_)
            return;
        const std::size_t before = session_.parts().size();
        CHECK(session_.beginPart(name, filename, type));
        const auto &parts = session_.parts();
        feedingFile_ = parts.size() > before && parts.back().isFile && !haveFile_;
        if (feedingFile_) {
            haveFile_ = true;
            fileName_ = filename;
        }
        if (!filename.empty())
            clientNames_.push_back(filename);
    }

    void data(const std::string &bytes)
    {
        if (stopped_)
            return;
        fed_ += static_cast<qint64>(bytes.size());
        if (!session_.partData(bytes.data(), bytes.size())) {
            CHECK(fed_ > config_.maxBody);
            stopped_ = true; // httplib's reader stops at the first refused chunk
            return;
        }
        CHECK(fed_ <= config_.maxBody);
        if (feedingFile_) {
            CHECK(session_.inFilePart());
            file_.append(bytes.data(), static_cast<int>(bytes.size()));
        }
    }

    // A fileId that names the file part as sent so far, as the client makes it.
    std::string fileId() const { return std::to_string(file_.size()) + "_" + fileName_; }

    // Ends the body; returns the stored file's name when the upload was accepted and stored.
    QString finish(bool complete, int transportStatus)
    {
        if (stopped_)
            complete = false;
        session_.finish(complete, transportStatus);
        checkReply();
        if (!complete)
            CHECK(session_.status() == 400 || session_.status() == 413);
        if (stopped_ || session_.overLimit())
            CHECK(session_.status() == 413);
        if (haveFile_ && config_.store && !QFileInfo(config_.dataDir).isDir())
            CHECK(session_.status() != 200);
        CHECK(session_.partsJson().size() == static_cast<int>(session_.parts().size()));
        return session_.status() == 200 ? checkAccepted() : QString();
    }

    void refuse(int status)
    {
        session_.refuse(status, QStringLiteral("refused"));
        checkReply();
        CHECK(session_.status() == status);
    }

    const std::vector<std::string> &clientNames() const { return clientNames_; }

private:
    void checkReply() const
    {
        CHECK(session_.decided());
        const int status = session_.status();
        CHECK(status == 200 || status == 400 || status == 413 || status == 415 || status == 500);
        const QJsonObject &reply = session_.reply();
        CHECK(reply.value(QLatin1String("code")).toInt(-1) == status);
        CHECK(reply.value(QLatin1String("msg")).isString());
        CHECK((status == 200) == (reply.value(QLatin1String("msg")).toString() == "success"));
    }

    QString checkAccepted() const
    {
        CHECK(haveFile_);
        CHECK(fileName_ != "." && fileName_ != "..");
        CHECK(fileName_.find('/') == std::string::npos); // a backslash is part of a name
        CHECK(UploadSession::isHostCode(session_.apitype()));

        const QString sha = QString::fromLatin1(
            QCryptographicHash::hash(file_, QCryptographicHash::Sha256).toHex());
        CHECK(session_.sha256Hex() == sha);
        const ImageKind kind = sniffExact(file_);
        CHECK(kind != ImageKind::None && session_.kind() == kind);
        const QString stored = sha + QLatin1Char('.') + QLatin1String(imageExtension(kind));
        CHECK(session_.storedName() == stored);
        CHECK(session_.link() == config_.linkBase + stored);

        // The client reads the link the relay meant out of the reply the relay wrote.
        const std::optional<QString> link
            = UploadReply::linkFor(session_.reply().toVariantMap(), session_.apitype());
        CHECK(link && *link == session_.link());

        if (!config_.store)
            return QString();
        CHECK(readFile(QDir(config_.dataDir).filePath(stored)) == file_);
        return stored;
    }

    UploadConfig config_;
    UploadSession session_;
    bool feedingFile_ = false;
    bool haveFile_ = false;
    std::string fileName_;
    QByteArray file_;
    qint64 fed_ = 0;
    bool stopped_ = false;
    std::vector<std::string> clientNames_;
};

// After an upload is gone: its temporary file too, and nothing but stored files anywhere.
void checkTree(const QSet<QString> &stored, const std::vector<std::string> &clientNames,
    const QSet<QString> &existedBefore)
{
    CHECK(entries(g_root->path()) == QStringList(QStringLiteral("data")));
    const QStringList files = entries(g_dataDir);
    for (const QString &name : files)
        CHECK(isStoredName(name));
    CHECK(QSet<QString>(files.begin(), files.end()) == stored);
    for (const std::string &name : clientNames) {
        const QString path = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
        if (!path.contains(QChar(0)) && !existedBefore.contains(path))
            CHECK(!QFileInfo::exists(path) || QFileInfo(path).isDir());
    }
}

void run(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    const std::uint8_t flags = in.byte();
    UploadConfig config;
    config.dataDir = flags & 0x20 ? QDir(g_dataDir).filePath(QStringLiteral("missing")) : g_dataDir;
    config.linkBase = QStringLiteral("https://localhost:1/i/");
    config.store = flags & 1;
    config.maxBody = kMaxBodies[(flags >> 1) & 3];
    config.maxParts = kMaxParts[(flags >> 3) & 3];

    QSet<QString> stored;
    qint64 budget = kFillBudget;
    for (int sessions = 0; sessions < kMaxSessions && !in.atEnd(); ++sessions) {
        std::vector<std::string> names;
        QSet<QString> existedBefore;
        {
            Upload upload(config);
            bool ended = false;
            while (!ended && !in.atEnd()) {
                switch (in.byte() % 7) {
                case 0: {
                    const std::string name = in.text(kNames, std::size(kNames));
                    const std::string filename = in.bytes(in.byte());
                    const std::string type = in.text(kContentTypes, std::size(kContentTypes));
                    const QString path
                        = QString::fromUtf8(filename.data(), static_cast<int>(filename.size()));
                    if (!filename.empty() && !path.contains(QChar(0)) && QFileInfo::exists(path))
                        existedBefore.insert(path);
                    upload.beginPart(name, filename, type);
                    break;
                }
                case 1: {
                    const std::size_t length = in.byte() | (std::size_t(in.byte()) << 8);
                    const std::string bytes = in.bytes(length);
                    budget -= static_cast<qint64>(bytes.size());
                    upload.data(bytes);
                    break;
                }
                case 2: {
                    const std::size_t count = std::size_t(in.byte()) * 256;
                    const char value = static_cast<char>(in.byte());
                    if (budget >= static_cast<qint64>(count)) {
                        budget -= static_cast<qint64>(count);
                        upload.data(std::string(count, value));
                    }
                    break;
                }
                case 3:
                    upload.beginPart("fileId", std::string(), std::string());
                    upload.data(upload.fileId());
                    break;
                case 4: {
                    for (const char *name :
                        {"initialPreview", "initialPreviewConfig", "initialPreviewThumbTags"}) {
                        upload.beginPart(name, std::string(), std::string());
                        upload.data("[]");
                    }
                    upload.beginPart("apitype", std::string(), std::string());
                    upload.data(apitypes()[in.byte() % apitypes().size()]);
                    break;
                }
                case 5: {
                    const std::uint8_t how = in.byte();
                    const QString name = upload.finish(how & 1, how & 2 ? 413 : 400);
                    if (!name.isEmpty())
                        stored.insert(name);
                    ended = true;
                    break;
                }
                case 6:
                    upload.refuse(kRefusals[in.byte() % std::size(kRefusals)]);
                    ended = true;
                    break;
                }
            }
            if (!ended) {
                // The body ran to its end without an explicit finish: httplib's reader succeeded.
                const QString name = upload.finish(!upload.stopped(), 400);
                if (!name.isEmpty())
                    stored.insert(name);
            }
            names = upload.clientNames();
        }
        checkTree(stored, names, existedBefore);
    }
}

void clearDataDir()
{
    for (const QString &name : entries(g_dataDir))
        QFile::remove(QDir(g_dataDir).filePath(name));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        std::perror("getcwd");
        std::abort();
    }
    g_home = cwd;
    FuzzCheck::beforeAbort() = &backHome;
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quorbel-fuzz-XXXXXX");
    g_dataDir = QDir(g_root->path()).filePath(QStringLiteral("data"));
    if (!g_root->isValid() || !QDir().mkpath(g_dataDir)) {
        std::fprintf(stderr, "fuzz_relayupload: cannot make a temporary directory\n");
        std::abort();
    }
    setenv("TMPDIR", QFile::encodeName(g_root->path()).constData(), 1);
    std::atexit([] { g_root.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkSniffer(data, size);
    if (chdir(QFile::encodeName(g_root->path()).constData()) != 0)
        violated("can enter the temporary directory");
    run(data, size);
    clearDataDir();
    if (chdir(g_home.c_str()) != 0)
        violated("can return to the working directory");
    return 0;
}
