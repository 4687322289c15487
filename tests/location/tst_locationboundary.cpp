// The location library's boundary as the build checks it: no file under location/ includes a
// header of Qt Gui, Widgets, Network or Sql, libcurl, the upload library or the window, and the
// library links none of them.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The check as the build runs it, on `sources` (and `links`, when given); its exit status.
int runCheck(const QString &sources, const QString &links, QString *messages)
{
    // The extra arguments come from a text file, one per line, so an argument that holds spaces
    // stays whole. If the file can't be opened, the result is -1 and `messages` is left as it was.
    QFile file(QStringLiteral(QUORBEL_LOCATION_BOUNDARY_ARGS));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QStringList arguments {QStringLiteral("-DQUORBEL_BOUNDARY_SOURCES=") + sources};
    // A newline at the end of the file makes split() return an empty last piece, which would reach
    // cmake as an empty argument.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            arguments << QString::fromUtf8(line);
    }
    if (!links.isEmpty())
        arguments << QStringLiteral("-DQUORBEL_BOUNDARY_LINKS=") + links;
    // cmake -P sees only the definitions placed before it, so every -D has to be in the list by
    // now.
    arguments << QStringLiteral("-P") << QStringLiteral(QUORBEL_BOUNDARY_SCRIPT);
    QProcess cmake;
    // CMake writes its errors to standard error; merging the channels puts them into what
    // readAll() returns.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(QUORBEL_CMAKE), arguments);
    // False after 60 seconds, and also when the program could not be started.
    if (!cmake.waitForFinished(60000))
        return -1;
    *messages = QString::fromUtf8(cmake.readAll());
    // A crash counts as -1 as well, so a status above 0 means that cmake itself ended with a
    // failure.
    return cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
}

} // namespace

class TestLocationBoundary : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void locationLibraryHoldsItsBoundary();
};

void TestLocationBoundary::check_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("links"); // empty: not checked
    QTest::addColumn<QString>("violation"); // what the check must report; empty: it passes

    // Each row starts with these permitted includes, so a refused row differs from the passing one
    // by a single include or by its links.
    const QString core = QStringLiteral("#include \"neighbour.h\"\n#include <QIODevice>\n"
                                        "#include <QtCore/QtEndian>\n#include <zlib.h>\n");
    QTest::addRow("Qt Core, zlib, a neighbour") << core << "Qt5::Core;ZLIB::ZLIB" << "";
    QTest::addRow("libcurl") << core + "#include <curl/curl.h>\n"
                             << "" << "walk.cpp: #include <curl/curl.h>";
    QTest::addRow("the upload library by path") << core + "#include \"upload/uploadclient.h\"\n"
                                                << "" << "walk.cpp: #include \"upload/uploadclient.h\"";
    // No directory here, so the path gives no hint of which library the header belongs to.
    QTest::addRow("the upload library by name") << core + "#include \"uploadclient.h\"\n"
                                                << "" << "walk.cpp: #include \"uploadclient.h\"";
    QTest::addRow("Qt Network") << core + "#include <QTcpSocket>\n"
                                << "" << "walk.cpp: #include <QTcpSocket>";
    QTest::addRow("Qt Sql") << core + "#include <QtSql/QSqlQuery>\n"
                            << "" << "walk.cpp: #include <QtSql/QSqlQuery>";
    QTest::addRow("Qt Gui") << core + "#include <QImage>\n"
                            << "" << "walk.cpp: #include <QImage>";
    QTest::addRow("the window") << core + "#include \"ui/mabrexpic.h\"\n"
                                << "" << "walk.cpp: #include \"ui/mabrexpic.h\"";
    // From here on the source is the permitted one, so a failure can only come from the list of
    // links.
    QTest::addRow("links libcurl") << core << "Qt5::Core;CURL::libcurl" << "links CURL::libcurl";
    QTest::addRow("links the upload library") << core << "quorbel_upload;Qt5::Core"
                                              << "links quorbel_upload";
    QTest::addRow("links Qt Network") << core << "Qt5::Core;Qt5::Network" << "links Qt5::Network";
}

void TestLocationBoundary::check()
{
    QFETCH(QString, content);
    QFETCH(QString, links);
    QFETCH(QString, violation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString location = dir.filePath(QStringLiteral("location"));
    QVERIFY(QDir().mkpath(location));
    // An empty header is enough: walk.cpp includes it, and it lies in the same directory.
    QFile neighbour(location + QStringLiteral("/neighbour.h"));
    QVERIFY(neighbour.open(QIODevice::WriteOnly));
    neighbour.close();
    QFile source(location + QStringLiteral("/walk.cpp"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(content.toUtf8());
    source.close();
    QString linksFile;
    // `out` is closed, and so flushed, at the end of this block, before cmake reads the file.
    if (!links.isEmpty()) {
        QFile out(dir.filePath(QStringLiteral("links.txt")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(links.toUtf8());
        linksFile = out.fileName();
    }

    QString messages;
    const int status = runCheck(location, linksFile, &messages);
    if (violation.isEmpty()) {
        QVERIFY2(status == 0, qPrintable(messages));
        return;
    }
    // Not merely "not 0": -1 would mean that the check did not run.
    QVERIFY2(status > 0, qPrintable(messages));
    // The closing newline ties the match to the end of a line, so a longer header name with the
    // same start does not pass.
    QVERIFY2(messages.contains(QStringLiteral("    ") + violation + QLatin1Char('\n')),
        qPrintable(messages));
}

void TestLocationBoundary::locationLibraryHoldsItsBoundary()
{
    QString messages;
    QCOMPARE(runCheck(QStringLiteral(QUORBEL_LOCATION_SOURCES),
                 QStringLiteral(QUORBEL_LOCATION_LINKS), &messages),
        0);
    // An exit status of 0 is not enough; output that mentions an error fails too.
    QVERIFY2(!messages.contains(QLatin1String("Error")), qPrintable(messages));
}

QTEST_APPLESS_MAIN(TestLocationBoundary)
#include "tst_locationboundary.moc"
