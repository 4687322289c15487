// quorbel-upload as a process: its output, exit statuses, standard input, progress and
// interruption, against the loopback relay over HTTPS.
#include "support/cliprocess.h"
#include "support/relayprocess.h"
#include "support/testimages.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Expected as the last line of standard error after a bad command line, but not after a missing
// file, though both exit with 2.
const QString kTryHelp = QStringLiteral("Try 'quorbel-upload --help' for more information.");

// The fill tells files apart: another letter or size gives other bytes, hence another hash and
// another link. A size below the signature's length gives the bare signature, since the signature
// is not cut.
QByteArray pngBytes(int size, char fill)
{
    QByteArray bytes = pngSignature();
    bytes.append(QByteArray(qMax(0, size - bytes.size()), fill));
    return bytes;
}

// The host code the program sent, taken from the first form part named "apitype". A null string
// when there is none, which then fails the caller's comparison.
QString apitypeOf(const QJsonObject &request)
{
    for (const QJsonValue &part : request.value(QStringLiteral("parts")).toArray()) {
        if (part.toObject().value(QStringLiteral("name")).toString() == QLatin1String("apitype"))
            return part.toObject().value(QStringLiteral("value")).toString();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a _data partner once per
// row. The folder and the relay are shared by these runs, so files and requests pile up: tests
// look at the last request or compare counts. Tests that need a slow or refusing relay start their
// own.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void productBinary_data();
    void productBinary();
    void formats_data();
    void formats();
    void hostByCodeOrLabel_data();
    void hostByCodeOrLabel();
    void refusalInTheMiddle_data();
    void refusalInTheMiddle();
    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();
    void namesFromStdin_data();
    void namesFromStdin();
    void eachLineAsSoonAsItsReplyIsRead();
    void progressOnlyOnATerminal_data();
    void progressOnlyOnATerminal();
    void signalAbortsTheUploadInFlight_data();
    void signalAbortsTheUploadInFlight();

private:
    // Gives the path, or a null string when the file cannot be written in full. An existing file
    // of that name is replaced.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The link the relay gives for these bytes: it names stored files by their hash.
    QString linkFor(const QByteArray &bytes, const RelayProcess &relay) const;

    QTemporaryDir dir;
    RelayProcess relay;
};

QString TestCli::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// The parameter hides the member of the same name, so a test with its own relay must pass that
// one: the port is part of the link. The relay must be running for the port to mean anything.
QString TestCli::linkFor(const QByteArray &bytes, const RelayProcess &relay) const
{
    return QStringLiteral("https://localhost:%1/i/%2.png")
        .arg(relay.port())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// A failure here ends the whole run, as the other tests need both the folder and the relay.
void TestCli::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(relay.start());
}

void TestCli::productBinary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a line the output must hold; empty: no output at all
    QTest::addColumn<QString>("err"); // likewise for standard error
    // Built from the endpoint in the code rather than written out, so the row stays right when the
    // relay's address changes.
    const QString relayLine = QStringLiteral("Relay: ") + RelayEndpoint::build().uploadUrl();
    QTest::addRow("help") << QStringList {"--help"} << 0 << relayLine << "";
    QTest::addRow("help, short") << QStringList {"-h"} << 0
                                 << "Usage: quorbel-upload [options] [--] FILE..."
                                 << "";
    // The text stops at "cannot" because the help wraps there, and the test compares whole lines.
    QTest::addRow("help lists exit statuses") << QStringList {"--help"} << 0
                                              << "  2    usage error (unknown option, host or "
                                                 "format, no file, a file that cannot"
                                              << "";
    QTest::addRow("help lists formats")
        << QStringList {"--help"} << 0 << "  markdown  ![NAME](LINK)"
        << "";
    QTest::addRow("version") << QStringList {"--version"} << 0
                             << QStringLiteral("quorbel-upload ") + QStringLiteral(PROJECT_VERSION)
                             << "";
    QTest::addRow("unknown option") << QStringList {"--frobnicate", "a.png"} << 2 << ""
                                    << "quorbel-upload: Unknown option 'frobnicate'.";
    QTest::addRow("unknown host") << QStringList {"--host", "imgur", "a.png"} << 2 << ""
                                  << "quorbel-upload: unknown host 'imgur' (hosts: ali, SouGou, "
                                     "xiaomi, BaiDu, SuNing, Neteasy, toutiao, niupic)";
    QTest::addRow("no file") << QStringList {"--format", "json"} << 2 << ""
                             << "quorbel-upload: no file given";
    QTest::addRow("missing file") << QStringList {"/nonexistent/a.png"} << 2 << ""
                                  << "quorbel-upload: /nonexistent/a.png: no such file";
}

// Covers the binary from CliProcess::productBinary(), with no relay environment set. The rows
// therefore hold only commands that end before an upload: help, version and usage errors.
void TestCli::productBinary()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    CliProcess cli(CliProcess::productBinary());
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), exitCode);
    // An empty expectation means the stream must be empty; otherwise one whole line must match and
    // others may surround it.
    if (out.isEmpty())
        QCOMPARE(cli.out(), QByteArray());
    else
        QVERIFY2(cli.outLines().contains(out), cli.out().constData());
    if (err.isEmpty()) {
        QCOMPARE(cli.err(), QByteArray());
    } else {
        QVERIFY2(cli.errLines().contains(err), cli.err().constData());
        // The hint helps with a wrong command line, not with a file that is not there, so that
        // case is left out.
        if (exitCode == 2 && !err.contains(QLatin1String("no such file")))
            QCOMPARE(cli.errLines().last(), kTryHelp);
    }
}

void TestCli::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected"); // %1, %2: the links; %3, %4: the paths as JSON text
    QTest::addRow("default is url") << ""
                                    << "%1\n%2\n";
    QTest::addRow("url") << "url"
                         << "%1\n%2\n";
    // Markdown gets a backslash before "<", "&" and the square brackets, which could otherwise end
    // the text or start a tag or entity. Quotes stay as they are.
    QTest::addRow("markdown") << "markdown"
                              << "![say \"hi\" \\<b> \\& \\[co\\].png](%1)\n![猫 咪.png](%2)\n";
    // Here the quotes must be escaped, since the name stands inside a quoted attribute, while the
    // square brackets are plain text.
    QTest::addRow("html")
        << "html"
        << "<img src=\"%1\" alt=\"say &quot;hi&quot; &lt;b&gt; &amp; [co].png\">\n"
           "<img src=\"%2\" alt=\"猫 咪.png\">\n";
    QTest::addRow("bbcode") << "bbcode"
                            << "[img]%1[/img]\n[img]%2[/img]\n";
    // The host is the default one, as the test names none. Characters outside ASCII stay as they
    // are in the path.
    QTest::addRow("json") << "json"
                          << "{\"file\":\"%3\",\"host\":\"ali\",\"link\":\"%1\"}\n"
                             "{\"file\":\"%4\",\"host\":\"ali\",\"link\":\"%2\"}\n";
}

void TestCli::formats()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    const QByteArray first = pngBytes(300, 'f');
    const QByteArray second = pngBytes(400, 's');
    // One name gathers characters that are special in HTML, Markdown or JSON, along with spaces;
    // the second name adds text outside ASCII.
    const QString firstPath = writeFile(QStringLiteral("say \"hi\" <b> & [co].png"), first);
    const QString secondPath = writeFile(QStringLiteral("猫 咪.png"), second);
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());

    QStringList arguments;
    // An empty format leaves the option out, which is how the default is tested.
    if (!format.isEmpty())
        arguments << QStringLiteral("--format") << format;
    arguments << firstPath << secondPath;
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments));
    QCOMPARE(QString::fromUtf8(cli.err()), QString());
    QCOMPARE(cli.exitCode(), 0);
    // Escapes quotes only, which is enough while the folder's path holds no backslash or control
    // character.
    const auto jsonText = [](const QString &path) {
        QString text = path;
        return text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    };
    // The replacements run one after another on the same text, so nothing inserted may contain a
    // later placeholder. The links cannot: they hold a port and a hash in hex.
    expected.replace(QLatin1String("%1"), linkFor(first, relay))
        .replace(QLatin1String("%2"), linkFor(second, relay))
        .replace(QLatin1String("%3"), jsonText(firstPath))
        .replace(QLatin1String("%4"), jsonText(secondPath));
    QCOMPARE(QString::fromUtf8(cli.out()), expected);
    // The right text alone would not show that the link leads to the uploaded file.
    QVERIFY(relay.serves(linkFor(first, relay), firstPath));
}

void TestCli::hostByCodeOrLabel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("code");
    QTest::addRow("default") << ""
                             << "ali";
    QTest::addRow("code") << "ali"
                          << "ali";
    QTest::addRow("label") << "阿里"
                           << "ali";
    // The code must go out spelled as the relay knows it, capitals included.
    QTest::addRow("mixed-case code") << "SouGou"
                                     << "SouGou";
    QTest::addRow("its label") << "搜狗"
                               << "SouGou";
    // Case is ignored in what the user types, but the code sent is the listed spelling: "baidu"
    // must arrive as "BaiDu".
    QTest::addRow("code in other case") << "baidu"
                                        << "BaiDu";
    QTest::addRow("last host") << "牛图"
                               << "niupic";
}

// The choice of host is checked at both ends: in the form the relay received and in the JSON line
// the program printed.
void TestCli::hostByCodeOrLabel()
{
    QFETCH(QString, host);
    QFETCH(QString, code);
    const QString path = writeFile(QStringLiteral("host.png"), pngBytes(100, 'h'));
    QStringList arguments {QStringLiteral("--format"), QStringLiteral("json")};
    // Without a name the option is left out, so the first row tests the default host.
    if (!host.isEmpty())
        arguments << QStringLiteral("--host") << host;
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments << path));
    QCOMPARE(cli.exitCode(), 0);
    // The shared relay also holds requests of earlier runs; the last one belongs to this run.
    QCOMPARE(apitypeOf(relay.requests().last()), code);
    const QJsonObject line = QJsonDocument::fromJson(cli.out()).object();
    QCOMPARE(line.value(QStringLiteral("host")).toString(), code);
    // The file is the same in all rows, so the link is too and says nothing about the host; the
    // two checks above do that.
    QCOMPARE(line.value(QStringLiteral("link")).toString(), linkFor(pngBytes(100, 'h'), relay));
}

void TestCli::refusalInTheMiddle_data()
{
    QTest::addColumn<QString>("format");
    QTest::addRow("url") << "url";
    QTest::addRow("json") << "json";
}

// One refused file must not stop the others: the run goes on, reports the failure and exits with
// 1.
void TestCli::refusalInTheMiddle()
{
    QFETCH(QString, format);
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    // The word stands in the middle file's name alone, so the files before and after it go
    // through.
    options.misbehaveMatch = QStringLiteral("refused");
    RelayProcess refusing(options);
    QVERIFY(refusing.start());
    const QByteArray one = pngBytes(200, '1');
    const QByteArray three = pngBytes(200, '3');
    const QStringList files {writeFile(QStringLiteral("one.png"), one),
        writeFile(QStringLiteral("two refused.png"), pngBytes(200, '2')),
        writeFile(QStringLiteral("three.png"), three)};

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(refusing.port()));
    QVERIFY(cli.run(QStringList {QStringLiteral("--format"), format} + files));
    QCOMPARE(cli.exitCode(), 1);
    // The third request shows that the program went on after the refusal, and the count that it
    // did not try the refused file again.
    QCOMPARE(refusing.requests().size(), 3);
    // Compares all of standard error, so the two good files must leave no message there.
    QCOMPARE(cli.errLines(),
        QStringList(QStringLiteral("quorbel-upload: %1: relay refused: refused").arg(files[1])));
    // Plain links leave the failed file out, so two lines remain. JSON keeps one line per file,
    // which lets a reader match results to files.
    if (format == QLatin1String("url")) {
        QCOMPARE(cli.outLines(), QStringList({linkFor(one, refusing), linkFor(three, refusing)}));
        return;
    }
    const QStringList lines = cli.outLines();
    QCOMPARE(lines.size(), 3);
    QStringList links;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("file")).toString(), files[i]);
        QCOMPARE(o.value(QStringLiteral("host")).toString(), QStringLiteral("ali"));
        // The failed file's object has no link, which reads as an empty string and keeps the list
        // in step with the files.
        links << o.value(QStringLiteral("link")).toString();
        if (i == 1)
            QCOMPARE(o.value(QStringLiteral("error")).toString(),
                QStringLiteral("relay refused: refused"));
    }
    QCOMPARE(links, QStringList({linkFor(one, refusing), QString(), linkFor(three, refusing)}));
}

void TestCli::usageErrorsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@name": a good file of that name
    QTest::addColumn<QString>("err"); // a line standard error must hold; "@name" as above
    QTest::addRow("unknown option")
        << QStringList {"--colour", "@a.png"} << "quorbel-upload: Unknown option 'colour'.";
    QTest::addRow("option value missing")
        << QStringList {"@a.png", "--host"} << "quorbel-upload: Missing value after '--host'.";
    QTest::addRow("unknown host") << QStringList {"--host", "tencent", "@a.png"}
                                  << "quorbel-upload: unknown host 'tencent' (hosts: ali, "
                                     "SouGou, xiaomi, BaiDu, SuNing, Neteasy, toutiao, niupic)";
    QTest::addRow("unknown format") << QStringList {"--format", "rst", "@a.png"}
                                    << "quorbel-upload: unknown format 'rst' (formats: url, "
                                       "markdown, html, bbcode, json)";
    QTest::addRow("no file") << QStringList {"--quiet"} << "quorbel-upload: no file given";
    // The dash stands for names from standard input, where none are given in this test, so the
    // list ends up empty.
    QTest::addRow("only an empty list") << QStringList {"-"} << "quorbel-upload: no file given";
    // The good files on both sides must not be sent either: the whole list is checked before the
    // first upload.
    QTest::addRow("missing file among good ones") << QStringList {
        "@a.png", "@missing.png", "@b.png"} << "quorbel-upload: @missing.png: no such file";
    QTest::addRow("directory") << QStringList {"@a.png", "@folder"}
                               << "quorbel-upload: @folder: is a directory";
    // A pipe exists and is not a folder, so it gets past those two checks and is refused for its
    // lack of a size.
    QTest::addRow("no size: a pipe") << QStringList {"@a.png", "@fifo"}
                                     << "quorbel-upload: @fifo: has no size (not a regular file)";
    QTest::addRow("unreadable") << QStringList {"@a.png", "@locked.png"}
                                << "quorbel-upload: @locked.png: cannot read the file";
}

void TestCli::usageErrorsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    // Permission bits do not keep root from reading, so the expected error would not come.
    if (err.contains(QLatin1String("locked")) && geteuid() == 0)
        QSKIP("root reads any file");
    QVERIFY(!writeFile(QStringLiteral("a.png"), pngBytes(100, 'a')).isEmpty());
    QVERIFY(!writeFile(QStringLiteral("b.png"), pngBytes(100, 'b')).isEmpty());
    const QString locked = writeFile(QStringLiteral("locked.png"), pngBytes(100, 'l'));
    // Write permission stays, so the next row can replace the file, while reading is denied to the
    // owner the test runs as.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The folder outlives the row, and mkfifo() fails on an existing name, so the pipe is made
    // just once.
    QVERIFY(QFileInfo::exists(fifo) || mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // Turns "@a.png" into the full path in the test's folder. "@missing.png" is expanded as well,
    // but no such file is made.
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = dir.filePath(argument.mid(1));
    }
    // The messages name files by the path given on the command line, so the expected text gets the
    // same folder.
    err.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));

    // Earlier tests have used this relay, so the count is compared with its value before the run,
    // not with zero.
    const int before = relay.requests().size();
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), 2);
    // A script reading the output must not find a link or part of one after a usage error.
    QCOMPARE(cli.out(), QByteArray());
    QVERIFY2(cli.errLines().contains(err), cli.err().constData());
    QCOMPARE(relay.requests().size(), before);
}

void TestCli::namesFromStdin_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@name": that file
    QTest::addColumn<QByteArray>("stdinNames"); // "@": the folder
    QTest::addColumn<QStringList>("uploaded"); // names, in the order of the output
    QTest::addRow("names only") << QStringList {"-"} << QByteArray("@in a.png\n@in b.png\n")
                                << QStringList {"in a.png", "in b.png"};
    // The names read take the place of the dash, so the file from standard input comes out between
    // the two arguments.
    QTest::addRow("among arguments, in place")
        << QStringList {"@in c.png", "-", "@in a.png"} << QByteArray("@in b.png\n")
        << QStringList {"in c.png", "in b.png", "in a.png"};
    // Two names must come out of this: the empty lines are skipped, the carriage return is not
    // part of the name, and the last name counts without a line end.
    QTest::addRow("blank lines, CRLF, no final line end") << QStringList {
        "-"} << QByteArray("\n@in b.png\r\n\n@in 猫.png") << QStringList {"in b.png", "in 猫.png"};
    // After "--" a dash still means standard input, not a file called "-".
    QTest::addRow("after --") << QStringList {"--format", "url", "--", "-"}
                              << QByteArray("@in a.png\n") << QStringList {"in a.png"};
}

void TestCli::namesFromStdin()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, stdinNames);
    QFETCH(QStringList, uploaded);
    QMap<QString, QByteArray> contents;
    for (const QString &name : QStringList {"in a.png", "in b.png", "in c.png", "in 猫.png"}) {
        // The fill letter follows the number of names stored so far, so no two files share their
        // bytes, and a link tells which file was sent.
        contents[name] = pngBytes(150, char('a' + contents.size()));
        QVERIFY(!writeFile(name, contents[name]).isEmpty());
    }
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = dir.filePath(argument.mid(1));
    }
    // Done on bytes, in the file system's encoding, as names piped in from a shell would be. No
    // name in the rows may hold an "@" of its own.
    stdinNames.replace('@', QFile::encodeName(dir.path()) + '/');

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments, stdinNames));
    QCOMPARE(cli.err(), QByteArray());
    QCOMPARE(cli.exitCode(), 0);
    QStringList expected;
    for (const QString &name : uploaded)
        expected << linkFor(contents[name], relay);
    // The links are compared in order, so this also checks the place of the names read from
    // standard input.
    QCOMPARE(cli.outLines(), expected);
}

void TestCli::eachLineAsSoonAsItsReplyIsRead()
{
    // Each answer held for a while, so the first link must show while the second is on its way.
    RelayProcess::Options options;
    // The second answer comes at least this long after its request, which leaves time to see the
    // first line alone.
    options.delayMs = 1500;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray first = pngBytes(100, 'x');
    const QStringList files {writeFile(QStringLiteral("x.png"), first),
        writeFile(QStringLiteral("y.png"), pngBytes(100, 'y'))};
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(slow.port()));
    QVERIFY(cli.start(files));
    QVERIFY2(cli.waitForStdoutLines(1, 20000), "the first link did not come");
    // Must follow the wait directly. Output held back until exit would still give the right lines
    // in the end, but the program would no longer be running here.
    QVERIFY2(cli.isRunning(), "the first link came only when the program ended");
    QCOMPARE(cli.outLines(), QStringList(linkFor(first, slow)));
    QVERIFY(cli.waitForFinished());
    QCOMPARE(cli.exitCode(), 0);
    // The second line has to come as well, after the first was seen by itself.
    QCOMPARE(cli.outLines().size(), 2);
}

void TestCli::progressOnlyOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("progress");
    QTest::addRow("pipe") << false << false << false;
    QTest::addRow("terminal") << true << false << true;
    // The option wins over the terminal, so standard error stays empty just as with a pipe.
    QTest::addRow("terminal, --quiet") << true << true << false;
}

void TestCli::progressOnlyOnATerminal()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    QFETCH(bool, progress);
    // Each answer held a while, so the progress of a whole body shows before its line goes.
    RelayProcess::Options options;
    options.delayMs = 400;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    // Large enough for a rate in MB/s to show, while the small file checks that the counter moves
    // on to 2 of 2.
    const QByteArray big = pngBytes(4 * 1024 * 1024, 'B');
    const QByteArray small = pngBytes(100, 'S');
    QStringList arguments {
        writeFile(QStringLiteral("big.png"), big), writeFile(QStringLiteral("small.png"), small)};
    if (quiet)
        arguments.prepend(QStringLiteral("--quiet"));
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(slow.port()));
    // Only standard error becomes a terminal; standard output is still captured and must hold the
    // bare links.
    if (terminal)
        QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), 0);
    // Progress never reaches standard output.
    QCOMPARE(cli.outLines(), QStringList({linkFor(big, slow), linkFor(small, slow)}));
    // Covers both silent cases, the pipe and the quiet option: not even a carriage return may be
    // written.
    if (!progress) {
        QCOMPARE(cli.err(), QByteArray());
        return;
    }
    const QString shown = QString::fromUtf8(cli.err());
    QVERIFY2(shown.contains(QLatin1String("[1/2] big.png  100%")), qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("[2/2] small.png")), qPrintable(shown));
    QVERIFY2(
        shown.contains(QRegularExpression(QStringLiteral("\\d+\\.\\d MB/s"))), qPrintable(shown));
    // One line rewritten in place, and wiped at the end.
    QVERIFY(!shown.contains(QLatin1Char('\n')));
    QVERIFY2(shown.endsWith(QLatin1Char('\r')), qPrintable(shown));
    // The text ends in a carriage return, so its last section is empty and the one before it is
    // what was drawn last. For "big 100%\r        \r" that is the run of spaces, which shows the
    // line was wiped.
    const QString last = shown.section(QLatin1Char('\r'), -2, -2);
    QVERIFY2(last.trimmed().isEmpty(), qPrintable(last));
}

void TestCli::signalAbortsTheUploadInFlight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is
    // 15 and gives 143.
    QTest::addRow("SIGINT") << int(SIGINT) << 130;
    QTest::addRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCli::signalAbortsTheUploadInFlight()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    // The body of the large file would take half a minute to go; what the sockets hold when it
    // is aborted, the relay reads within seconds.
    RelayProcess::Options options;
    // At 1 MiB a second the 32 MiB file needs about 32 seconds, far more than the 5 the program
    // gets to end after the signal.
    options.readRate = 1024 * 1024;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray small = pngBytes(500, 's');
    const int bigSize = 32 * 1024 * 1024;
    // The first file shows that finished work is kept, the second is cut off, and the third must
    // not be started.
    const QStringList files {writeFile(QStringLiteral("first.png"), small),
        writeFile(QStringLiteral("slow.png"), pngBytes(bigSize, 'l')),
        writeFile(QStringLiteral("never.png"), pngBytes(500, 'n'))};

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(slow.port()));
    // Needed for the progress line, which the test watches to know when the second body is on its
    // way.
    QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.start(files));
    QVERIFY2(cli.waitForStdoutLines(1, 20000), "the first file was not uploaded");
    // The percentage must not start with 0, so "0%" does not match: the signal must fall inside
    // the body, not before it.
    static const QRegularExpression moving(QStringLiteral("\\[2/3\\] slow\\.png +[1-9]\\d*%"));
    QVERIFY2(cli.waitForStderr(moving, 20000), "the progress line never showed the body moving");
    // An upload that ended early would make the signal pointless, so this is checked just before
    // sending it.
    QVERIFY2(cli.isRunning(), cli.err().constData());
    cli.sendSignal(signal);
    QVERIFY2(cli.waitForFinished(5000), "the upload in flight was not aborted at once");
    QCOMPARE(cli.exitCode(), exitCode);
    // The link printed before the signal stays, and nothing is added for the other two files.
    QCOMPARE(cli.outLines(), QStringList(linkFor(small, slow)));
    // Searched for as a part of the text, since standard error also holds the progress line, which
    // has no line ends to split at.
    QVERIFY2(QString::fromUtf8(cli.err()).contains(
                 QStringLiteral("quorbel-upload: %1: upload aborted").arg(files[1])),
        cli.err().constData());

    // The relay saw the second request end short of its body, and no third one.
    QTRY_COMPARE_WITH_TIMEOUT(slow.requests().size(), 2, 15000);
    const QJsonObject aborted = slow.requests().last();
    // The relay answers a body that breaks off with an error status, so the request does not count
    // as stored.
    QVERIFY2(aborted.value(QStringLiteral("status")).toInt() >= 400,
        QJsonDocument(aborted).toJson().constData());
    // Adds up the sizes of the form parts that arrived. The small fields count too, but the sum
    // must still stay below the size of the file.
    qint64 received = 0;
    for (const QJsonValue &part : aborted.value(QStringLiteral("parts")).toArray())
        received += qint64(part.toObject().value(QStringLiteral("size")).toDouble());
    QVERIFY(received < bigSize);
}

// The program under test is a console one, so the test needs no display: this main() makes a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
