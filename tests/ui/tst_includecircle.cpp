// The build's check that the window's files include each other in no circle: on folders made
// here, and on ui/ as it is.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Files = QMap<QString, QString>; // file name -> content

// The check as the build runs it, on `dir`; its exit status and messages.
int runCheck(const QString &dir, QString *messages)
{
    // A run that proves nothing comes back as -1, which matches neither a pass nor a usable
    // report.
    QProcess cmake;
    // cmake writes its errors to standard error, while readAll() reads standard output; merged,
    // both reach the messages.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // cmake takes definitions for a script only when they stand before -P.
    cmake.start(QStringLiteral(QUORBEL_CMAKE),
        {QStringLiteral("-DQUORBEL_CIRCLE_SOURCES=") + dir, QStringLiteral("-P"),
            QStringLiteral(QUORBEL_CIRCLE_SCRIPT)});
    // False after 60 seconds, and also when cmake could not be started; the caller's messages then
    // stay as they were.
    if (!cmake.waitForFinished(60000))
        return -1;
    *messages = QString::fromUtf8(cmake.readAll());
    // The exit code means something only after a normal exit, so a crash is turned into -1.
    return cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
}

} // namespace

class TestIncludeCircle : public QObject
{
    Q_OBJECT

private slots:
    void circleCheck_data();
    void circleCheck();
    void windowFilesHaveNoCircle();
};

void TestIncludeCircle::circleCheck_data()
{
    QTest::addColumn<Files>("files");
    // What the check must report, one dependency a line; empty: it passes.
    QTest::addColumn<QStringList>("circle");

    // Here a.h and a.cpp are both "a", so a.cpp including its own header is no step. What remains
    // is a -> b, b -> c and a -> c, with no way back.
    QTest::addRow("a chain") << Files {{"a.h", "#include \"b.h\"\n"}, {"b.h", "#include \"c.h\"\n"},
        {"c.h", ""}, {"a.cpp", "#include \"a.h\"\n#include \"c.h\"\n"}}
                             << QStringList();
    // The expected lines are compared as a list, so their order counts as well as their text.
    QTest::addRow("two headers") << Files {{"a.h", "#include \"b.h\"\n"},
        {"b.h", "#include \"a.h\"\n"}}
                                 << QStringList({"a -> b    a.h: #include \"b.h\"",
                                        "b -> a    b.h: #include \"a.h\""});
    // The headers include nothing; the circle closes through the two .cpp files, and "ui/a.h" must
    // be taken for the same file as "a.h".
    QTest::addRow("through a .cpp, by the folder's name")
        << Files {{"a.h", ""}, {"a.cpp", "#include \"a.h\"\n#include \"b.h\"\n"}, {"b.h", ""},
               {"b.cpp", "#include \"b.h\"\n#include \"ui/a.h\"\n"}}
        << QStringList(
               {"a -> b    a.cpp: #include \"b.h\"", "b -> a    b.cpp: #include \"ui/a.h\""});
    // A class's role file is the class: its include of a neighbour that includes the class's
    // header goes round.
    QTest::addRow("a role file of a class")
        << Files {{"window.h", ""}, {"window.cpp", "#include \"window.h\"\n"},
               {"menu.cpp", "#include \"window.h\"\n#include \"list.h\"\n"}, {"list.h", ""},
               {"list.cpp", "#include \"list.h\"\n#include \"window.h\"\n"}}
        << QStringList({"list -> window    list.cpp: #include \"window.h\"",
               "window -> list    menu.cpp: #include \"list.h\""});
    // top -> a leads into the circle but nothing leads back to top, so that dependency must be
    // missing from the report.
    QTest::addRow("only the circle is named")
        << Files {{"top.h", "#include \"a.h\"\n"}, {"a.h", "#include \"b.h\"\n"},
               {"b.h", "#include \"a.h\"\n"}}
        << QStringList({"a -> b    a.h: #include \"b.h\"", "b -> a    b.h: #include \"a.h\""});
    // a includes c, so if "other/a.h" were taken for this folder's a.h by its last part, a -> c ->
    // a would be reported.
    QTest::addRow("other folders and system headers") << Files {
        {"a.h", "#include \"upload/b.h\"\n#include <QWidget>\n#include \"c.h\"\n"},
        {"c.h", "#include \"other/a.h\"\n"}} << QStringList();
    QTest::addRow("a comment") << Files {{"a.h", "#include \"b.h\"\n"},
        {"b.h", "// #include \"a.h\"\n"}}
                               << QStringList();
}

void TestIncludeCircle::circleCheck()
{
    QFETCH(Files, files);
    QFETCH(QStringList, circle);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ui = dir.filePath(QStringLiteral("ui"));
    QVERIFY(QDir().mkpath(ui));
    // Each file is closed, and so written out, at the end of its pass, before cmake reads the
    // folder.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(ui + QLatin1Char('/') + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value().toUtf8());
    }

    QString messages;
    const int status = runCheck(ui, &messages);
    if (circle.isEmpty()) {
        QVERIFY2(status == 0, qPrintable(messages));
        return;
    }
    // A status of -1 gets past this line, but it comes without messages, so the comparison of the
    // reported lines fails.
    QVERIFY2(status != 0, qPrintable(messages));
    QStringList reported;
    // Dependency lines are known by their arrow and trimmed, so other output and indentation do
    // not matter.
    for (const QString &line : messages.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" -> ")))
            reported << line.trimmed();
    }
    QCOMPARE(reported, circle);
}

// Runs on the real sources; -1 fails here too, so a check that never ran cannot pass.
void TestIncludeCircle::windowFilesHaveNoCircle()
{
    QString messages;
    QCOMPARE(runCheck(QStringLiteral(QUORBEL_UI_SOURCES), &messages), 0);
    QVERIFY2(!messages.contains(QLatin1String("Error")), qPrintable(messages));
}

QTEST_GUILESS_MAIN(TestIncludeCircle)
#include "tst_includecircle.moc"
