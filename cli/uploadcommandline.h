#ifndef UPLOADCOMMANDLINE_H
#define UPLOADCOMMANDLINE_H

#include "upload/linkformat.h"

#include <QString>
#include <QStringList>

#include <optional>

struct RelayEndpoint;

// What quorbel-upload is asked to send, and how it prints the links.
struct UploadRequest
{
    QString hostCode;
    LinkFormat format;
    bool quiet = false;
    bool keepLocation = false; // send photos with their location
    bool record = true; // in the upload history
    QStringList fileArguments; // as given; "-" among them stands for names on standard input
};

// The arguments read by QCommandLineParser: a request to upload, or what the program ended
// with already (--help, --version or a usage error, written out).
struct UploadCommandLine
{
    std::optional<UploadRequest> request;
    int exitStatus = 0; // when there is no request
};

UploadCommandLine readCommandLine(const QStringList &arguments, const RelayEndpoint &relay);

#endif // UPLOADCOMMANDLINE_H
