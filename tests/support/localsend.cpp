// Hands paths to a window's local server by its full name, as a launch does; run as another user
// by the tests. Exit 0: the window took them; 1: no connection; 3: connected but not taken.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QtEndian>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: quorbel_localsend SERVER [PATH...]\n", stderr);
        return 2;
    }
    // The tag and an empty activation field.
    QByteArray payload("QRB2\0\0", 6);
    for (const QString &path : arguments.mid(2))
        payload += path.toUtf8() + '\0';
    char length[4];
    qToBigEndian<quint32>(quint32(payload.size()), length);

    QLocalSocket socket;
    socket.connectToServer(arguments[1]);
    if (!socket.waitForConnected(5000)) {
        std::fprintf(stderr, "no connection: %s\n", qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(QByteArray(length, 4) + payload);
    socket.waitForBytesWritten(5000);
    if (!socket.waitForReadyRead(5000) || socket.read(1) != "K")
        return 3;
    return 0;
}
