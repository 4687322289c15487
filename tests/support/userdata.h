#ifndef USERDATA_H
#define USERDATA_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

// CTest gives every test a data folder of the build's; a test run by hand would record its
// uploads in the user's own history. Without XDG_DATA_HOME, this process (and all it starts)
// takes a temporary folder instead, removed at exit.
inline void keepUserDataAside()
{
    if (!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
        return;
    static QTemporaryDir data(QDir::tempPath() + QStringLiteral("/quorbel-test-data-XXXXXX"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
}

#endif // USERDATA_H
