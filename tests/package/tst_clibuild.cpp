// What the build guarantees about the upload library and quorbel-upload: no file under upload/
// includes a header of Qt Gui, Qt Widgets or the window, and the built command line loads
// neither library.
#include "support/cliprocess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The boundary check as the build runs it, on `sources`; its exit status and messages.
int runBoundaryCheck(const QString &sources, const QString &links, QString *messages)
{
    // Definitions come before -P because cmake hands a script just those set ahead of it. The
    // forbidden names are joined by '|' in the macro and become a CMake list here: "a|b" turns
    // into "a;b".
    QStringList arguments {QStringLiteral("-DQUORBEL_BOUNDARY_SOURCES=") + sources,
        QStringLiteral("-DQUORBEL_BOUNDARY_FORBIDDEN=")
            + QStringLiteral(QUORBEL_BOUNDARY_FORBIDDEN)
                  .replace(QLatin1Char('|'), QLatin1Char(';'))};
    // An empty path leaves the variable undefined, so the script runs on the sources alone.
    if (!links.isEmpty())
        arguments << QStringLiteral("-DQUORBEL_BOUNDARY_LINKS=") + links;
    arguments << QStringLiteral("-P") << QStringLiteral(QUORBEL_BOUNDARY_SCRIPT);
    QProcess cmake;
    // cmake writes its errors to stderr; merged, they reach the single readAll() below.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(QUORBEL_CMAKE), arguments);
    // Also taken when cmake can't be started. The result is -1 and *messages keeps what the caller
    // put in it.
    if (!cmake.waitForFinished(60000))
        return -1;
    *messages = QString::fromUtf8(cmake.readAll());
    // After a crash the exit code means nothing, so -1 stands in and can't be mistaken for a pass.
    return cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
}

// The shared libraries a program loads, as the dynamic loader resolves them.
QStringList loadedLibraries(const QString &program)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    // A failed or late ldd gives an empty list, the same as a program with no libraries. Callers
    // that want a library absent must first find one that has to be there.
    if (!ldd.waitForFinished(30000) || ldd.exitCode() != 0)
        return {};
    QStringList names;
    for (const QString &line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split('\n')) {
        // The first field of "libcurl.so.4 => /usr/lib/libcurl.so.4 (0x...)" is "libcurl.so.4".
        // The loader's own line starts with a path, which the section after the last '/' shortens
        // to its file name.
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names << name.section(QLatin1Char('/'), -1);
    }
    return names;
}

// Compares beginnings so that version suffixes don't matter: "libQt5Core.so" finds
// "libQt5Core.so.5". An empty list gives false.
bool loadsAny(const QStringList &libraries, const QString &prefix)
{
    for (const QString &library : libraries) {
        if (library.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

class TestCliBuild : public QObject
{
    Q_OBJECT

private slots:
    void boundaryCheck_data();
    void boundaryCheck();
    void uploadLibraryHoldsItsBoundary();
    void commandLineLoadsNeitherGuiNorWidgets();
};

void TestCliBuild::boundaryCheck_data()
{
    QTest::addColumn<QString>("file"); // relative to a temporary upload folder
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("links"); // the library's link libraries; empty: not checked
    QTest::addColumn<QString>("violation"); // what the check must report; empty: it passes

    // Allowed includes, placed ahead of the forbidden line in several rows, so the check has to
    // get past them to find it. boundaryCheck() creates neighbour.h.
    const QString core = QStringLiteral("#include \"neighbour.h\"\n#include <QString>\n"
                                        "#include <QtCore/QJsonObject>\n#include <atomic>\n");
    QTest::addRow("Qt Core and the standard library") << "client.cpp" << core << ""
                                                      << "";
    QTest::addRow("an include in a comment") << "client.cpp" << core + "// #include <QImage>\n"
                                             << ""
                                             << "";
    QTest::addRow("Gui by class name") << "client.cpp" << core + "#include <QImage>\n"
                                       << ""
                                       << "client.cpp: #include <QImage>";
    QTest::addRow("Widgets by module path")
        << "sub/dialog.h" << core + "#include <QtWidgets/QWidget>\n"
        << ""
        << "sub/dialog.h: #include <QtWidgets/QWidget>";
    QTest::addRow("a whole module") << "all.h"
                                    << "#include <QtGui>\n"
                                    << ""
                                    << "all.h: #include <QtGui>";
    // The report drops the blanks before the '#' but keeps those after it: "  #  include" comes
    // back as "#  include".
    QTest::addRow("lower-case header, quoted, spaced") << "paint.cpp"
                                                       << "  #  include \"qpixmap.h\"\n"
                                                       << ""
                                                       << "paint.cpp: #  include \"qpixmap.h\"";
    QTest::addRow("the window's code") << "worker.cpp"
                                       << "#include \"ui/mabrexpic.h\"\n"
                                       << ""
                                       << "worker.cpp: #include \"ui/mabrexpic.h\"";
    QTest::addRow("generated file") << "config.h.in"
                                    << "#include <QColor>\n"
                                    << ""
                                    << "config.h.in: #include <QColor>";
    // Link rows keep the source harmless, so a failure can come from the list alone. The list is
    // separated by semicolons, as CMake writes it.
    QTest::addRow("links Core and curl") << "client.cpp" << core << "Qt5::Core;CURL::libcurl"
                                         << "";
    QTest::addRow("links Widgets") << "client.cpp" << core << "Qt5::Core;Qt5::Widgets"
                                   << "links Qt5::Widgets";
    QTest::addRow("links the window's library") << "client.cpp" << core << "quorbel_ui;Qt5::Core"
                                                << "links quorbel_ui";
}

void TestCliBuild::boundaryCheck()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QString, links);
    QFETCH(QString, violation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString upload = dir.filePath(QStringLiteral("upload"));
    // Makes upload/ and upload/sub in one go; QFile creates no folders, and one row writes
    // sub/dialog.h.
    QVERIFY(QDir().mkpath(upload + QStringLiteral("/sub")));
    QFile neighbour(upload + QStringLiteral("/neighbour.h"));
    QVERIFY(neighbour.open(QIODevice::WriteOnly));
    neighbour.close();
    QFile source(upload + QLatin1Char('/') + file);
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(content.toUtf8());
    source.close();
    QString linksFile;
    if (!links.isEmpty()) {
        // The file object ends with this block, which flushes and closes it before cmake reads it.
        QFile out(dir.filePath(QStringLiteral("links.txt")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(links.toUtf8());
        linksFile = out.fileName();
    }

    QString messages;
    const int status = runBoundaryCheck(upload, linksFile, &messages);
    if (violation.isEmpty()) {
        QVERIFY2(status == 0, qPrintable(messages));
        return;
    }
    // A cmake that never ran returns -1 and passes this line too; the message check below is what
    // proves the violation was found.
    QVERIFY2(status != 0, qPrintable(messages));
    // The indent and the line end pin the whole reported line, so a longer one that merely
    // contains the text doesn't count.
    QVERIFY2(messages.contains(QStringLiteral("    ") + violation + QLatin1Char('\n')),
        qPrintable(messages));
}

void TestCliBuild::uploadLibraryHoldsItsBoundary()
{
    QString messages;
    QCOMPARE(runBoundaryCheck(QStringLiteral(QUORBEL_UPLOAD_SOURCES),
                 QStringLiteral(QUORBEL_UPLOAD_LINKS), &messages),
        0);
    QVERIFY2(!messages.contains(QLatin1String("Error")), qPrintable(messages));
}

void TestCliBuild::commandLineLoadsNeitherGuiNorWidgets()
{
    const QStringList cli = loadedLibraries(CliProcess::productBinary());
    // The two libraries that must be there are checked first: if ldd failed, the empty list stops
    // here instead of satisfying the two negated checks below.
    QVERIFY2(loadsAny(cli, QStringLiteral("libQt5Core.so")), qPrintable(cli.join(' ')));
    QVERIFY2(loadsAny(cli, QStringLiteral("libcurl")), qPrintable(cli.join(' ')));
    QVERIFY2(!loadsAny(cli, QStringLiteral("libQt5Gui")), qPrintable(cli.join(' ')));
    QVERIFY2(!loadsAny(cli, QStringLiteral("libQt5Widgets")), qPrintable(cli.join(' ')));
    // The same look at the window finds both: the check sees them where they are.
    const QStringList window = loadedLibraries(QStringLiteral(QUORBEL_WINDOW_BIN));
    QVERIFY2(loadsAny(window, QStringLiteral("libQt5Gui")), qPrintable(window.join(' ')));
    QVERIFY2(loadsAny(window, QStringLiteral("libQt5Widgets")), qPrintable(window.join(' ')));
}

QTEST_GUILESS_MAIN(TestCliBuild)
#include "tst_clibuild.moc"
