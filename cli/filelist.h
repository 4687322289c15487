#ifndef FILELIST_H
#define FILELIST_H

#include <QStringList>

#include <optional>

// The files to send, from the FILE arguments: "-" in its place gives the names on standard
// input, one a line. Every file is checked before anything is sent, so a typo costs no
// upload. Nothing when the list is unusable (a usage error, reported on standard error).
std::optional<QStringList> filesToUpload(const QStringList &fileArguments);

#endif // FILELIST_H
