#ifndef OUTPUT_H
#define OUTPUT_H

#include <QString>

// Where quorbel-upload writes: results on standard output, one a line and nothing else there;
// diagnostics on standard error. Each line is written whole and flushed at once, so a reader
// sees a link as soon as its reply is read.
namespace Output {

extern const QString kProgram;
// The name diagnostics begin with; kProgram unless another program shares these functions.
void setProgram(const QString &name);

// One result line on standard output. False when it could not be written (a full disk, a
// closed stream): the first such failure is reported on standard error, and the links are lost,
// so the caller sends nothing more.
bool result(const QString &line);
// Text as it stands (--help), on standard output; false as above.
bool text(const QString &text);
// Text already in UTF-8, as it stands; false as above.
bool utf8(const QByteArray &text);
// Whether a write to standard output failed so far.
bool failed();
// Flushes standard output once all is written; false (reported) when any write failed.
bool finish();

// "quorbel-upload: " and the message on standard error, with control characters escaped: the
// message may quote a file name, an argument or the relay's words.
void complain(const QString &message);
// complain(), then where to find help; returns the usage error's exit status.
int usageError(const QString &message);

} // namespace Output

#endif // OUTPUT_H
