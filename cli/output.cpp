/*
 * Writes results to standard output and diagnostics to standard error, flushing after each write.
 * The first failure on standard output sets writeFailed, which stays set: later results are
 * dropped without an attempt and finish() returns false, so the caller can stop sending.
 * Diagnostics bypass that flag, which lets the failure itself be reported.
 */
#include "output.h"

#include "uploadcommand.h"

#include "upload/escapedtext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Output {

const QString kProgram = QStringLiteral("quorbel-upload");

namespace {

bool writeFailed = false;
QString program = kProgram;

bool writeAll(std::FILE *stream, const QByteArray &bytes)
{
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream)
        == std::size_t(bytes.size());
    // The flush runs even after a short write, and ferror() also catches an error left by an
    // earlier write.
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

// As coreutils report a lost standard output: once, with the system's reason.
bool checked(bool written)
{
    if (!written && !writeFailed) {
        // Saved first, since complain() writes to stderr and may change errno.
        const int error = errno;
        writeFailed = true;
        complain(
            QStringLiteral("write error: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return !writeFailed;
}

} // namespace

void setProgram(const QString &name)
{
    program = name;
}

bool result(const QString &line)
{
    if (writeFailed)
        return false;
    return checked(writeAll(stdout, line.toUtf8() + '\n'));
}

bool text(const QString &text)
{
    return utf8(text.toUtf8());
}

bool utf8(const QByteArray &text)
{
    if (writeFailed)
        return false;
    return checked(writeAll(stdout, text));
}

bool failed()
{
    return writeFailed;
}

bool finish()
{
    return checked(std::fflush(stdout) == 0 && !std::ferror(stdout));
}

void complain(const QString &message)
{
    writeAll(stderr, (program + QStringLiteral(": ") + escapeControls(message)).toUtf8() + '\n');
}

int usageError(const QString &message)
{
    complain(message);
    writeAll(
        stderr, QStringLiteral("Try '%1 --help' for more information.\n").arg(program).toUtf8());
    return ExitStatus::kUsage;
}

} // namespace Output
