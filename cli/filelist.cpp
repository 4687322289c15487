#include "filelist.h"

#include "output.h"

#include "upload/uploadfailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Among the files, this one means "the names on standard input, one a line".
const QString kStdinList = QStringLiteral("-");
constexpr std::size_t kReadChunk = 64 * 1024;

// All of standard input, or nothing (reported) when it cannot be read: a directory there
// reads as an error, not as an end.
std::optional<QByteArray> readStdin()
{
    QByteArray bytes;
    char chunk[kReadChunk];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        bytes.append(chunk, int(n));
        if (n == sizeof chunk)
            continue;
        if (std::ferror(stdin)) {
            Output::complain(QStringLiteral("cannot read standard input: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return std::nullopt;
        }
        return bytes;
    }
}

// File names, one a line; lines of blanks only are skipped and a Windows line end is taken
// off. A NUL cannot be in a name: such a list was meant for another reader (find -print0).
std::optional<QStringList> namesFromStdin()
{
    const std::optional<QByteArray> bytes = readStdin();
    if (!bytes)
        return std::nullopt;
    if (bytes->contains('\0')) {
        Output::usageError(QStringLiteral(
            "a NUL byte on standard input: give the names one a line (find -print, not "
            "-print0), or pass them as arguments"));
        return std::nullopt;
    }
    QStringList names;
    for (QByteArray line : bytes->split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            names << QFile::decodeName(line);
    }
    return names;
}

// Why `file` cannot be sent, or nothing when it can.
std::optional<QString> fileProblem(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a directory");
    if (!info.isFile())
        return QStringLiteral("has no size (not a regular file)");
    QFile readable(file);
    if (!readable.open(QIODevice::ReadOnly))
        return UploadFailureText::english(UploadFailure::FileUnreadable);
    return std::nullopt;
}

} // namespace

std::optional<QStringList> filesToUpload(const QStringList &fileArguments)
{
    QStringList files;
    bool stdinRead = false;
    for (const QString &argument : fileArguments) {
        if (argument != kStdinList) {
            files << argument;
        } else if (!stdinRead) {
            const std::optional<QStringList> names = namesFromStdin();
            if (!names)
                return std::nullopt;
            files << *names;
            stdinRead = true;
        }
    }
    if (files.isEmpty()) {
        Output::usageError(QStringLiteral("no file given"));
        return std::nullopt;
    }
    bool usable = true;
    for (const QString &file : qAsConst(files)) {
        if (const std::optional<QString> problem = fileProblem(file)) {
            Output::complain(file + QStringLiteral(": ") + *problem);
            usable = false;
        }
    }
    if (!usable)
        return std::nullopt;
    return files;
}
