// quorbel-upload as a process: its output, exit statuses, standard input, progress and
// interruption, against the loopback relay over HTTPS.
#include "support/cliprocess.h"
#include "support/markupdecode.h"
#include "support/relayprocess.h"
#include "support/testimages.h"

#include "upload/escapedtext.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the built command-line programs as child processes and compares output, exit status and the
// relay's record of requests with expected values. CliProcess serves ordinary runs, while RawRun
// starts a program itself where raw argument bytes or an unusual standard input or output are
// needed. The tests share one temporary directory and one relay, whose request list grows over the
// run, so they take its size beforehand or look at its last entry. Tests that need delays,
// refusals or odd links start a relay of their own. Expected links are computed from the uploaded
// bytes.
extern char **environ;

namespace {

// The closing line of a usage error about options, hosts, formats or a lack of files;
// productBinary requires it to come last.
const QString kTryHelp = QStringLiteral("Try 'quorbel-upload --help' for more information.");

// A signature padded with one repeated letter up to `size`, not a decodable picture. With a
// signature of 8 bytes, pngBytes(100, 'a') ends in 92 letters. A size below the signature's length
// is clamped to no padding, so the result can be longer than asked. Another fill letter or size
// gives other bytes, and so another link from linkFor.
QByteArray pngBytes(int size, char fill)
{
    QByteArray bytes = pngSignature();
    bytes.append(QByteArray(qMax(0, size - bytes.size()), fill));
    return bytes;
}

// Searches the multipart fields as the relay recorded them and gives the value of the first one
// named "apitype". A request without that field gives an empty string, which matches no host code
// in the tests.
QString apitypeOf(const QJsonObject &request)
{
    for (const QJsonValue &part : request.value(QStringLiteral("parts")).toArray()) {
        if (part.toObject().value(QStringLiteral("name")).toString() == QLatin1String("apitype"))
            return part.toObject().value(QStringLiteral("value")).toString();
    }
    return QString();
}

// Where a spawned program's standard output goes, beyond what QProcess can arrange.
enum class Stdout { Pipe, Full, Closed, BrokenPipe };

// Runs a program with arguments as raw bytes (not valid UTF-8, if need be) and its standard
// output as `out` says; standard error is captured, standard input comes from `stdinPath`.
struct RawRun
{
    // The first entry is the program itself and must be a path, since posix_spawn does not search
    // PATH. The list must not be empty when run() is called.
    QList<QByteArray> argv;
    // The child's whole environment, not additions to this process's own: left as constructed, it
    // starts the child with no variables.
    QProcessEnvironment environment;
    Stdout out = Stdout::Pipe;
    QByteArray stdinPath = "/dev/null";
    bool sigpipeIgnored = false; // else SIGPIPE is the default, whatever this process does

    int exitCode = -1; // when it exited by itself
    int signal = 0; // when a signal ended it
    QByteArray stdoutBytes;
    QByteArray stderrBytes;

    // False when it could not be started or did not end within `limitMs` (it is killed then).
    bool run(int limitMs = 30000)
    {
        // -1 marks an end that is not open; the code below checks for it before closing or polling
        // the read end of the output pipe.
        int outPipe[2] = {-1, -1};
        int errPipe[2] = {-1, -1};
        // Close-on-exec keeps the pipes' original descriptors out of the program. The copies that
        // dup2 makes on 1 and 2 do not carry the flag, so those are what the program is left with.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens its own standard input. A read-only open also succeeds on a directory,
        // and only the later read fails, which is what unusableStandardInput relies on.
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.constData(), O_RDONLY, 0);
        switch (out) {
        case Stdout::Pipe:
        case Stdout::BrokenPipe:
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
            break;
        // /dev/full opens normally and fails each write with "No space left on device". Here and
        // in the closed case the child never gets the output pipe, so the parent reads an
        // immediate end from it and stdoutBytes stays empty.
        case Stdout::Full:
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
        case Stdout::Closed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
        }
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        if (out == Stdout::BrokenPipe) {
            close(outPipe[0]); // no reader left: the first write raises SIGPIPE
            outPipe[0] = -1;
        }

        // `env` and `args` hold bare pointers into these byte arrays and into `argv`, so the
        // arrays must stay alive and unchanged until posix_spawn has returned. Both pointer lists
        // end in a null pointer, as exec requires.
        QList<QByteArray> envBytes;
        for (const QString &entry : environment.toStringList())
            envBytes << entry.toLocal8Bit();
        std::vector<char *> args;
        std::vector<char *> env;
        for (QByteArray &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (QByteArray &e : envBytes)
            env.push_back(e.data());
        env.push_back(nullptr);
        // CTest ignores SIGPIPE, and children inherit that; each run says what it wants.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // The signal set counts only with this flag. An ignored signal stays ignored across exec,
        // so the default has to be asked for, whereas the ignoring case must leave the flag out or
        // the child would get the default again.
        posix_spawnattr_setflags(&attributes, sigpipeIgnored ? 0 : POSIX_SPAWN_SETSIGDEF);
        // posix_spawn has no attribute for ignoring a signal, so the child must inherit that from
        // this process. The disposition is changed only around the spawn and put back straight
        // after it, because it applies to the whole test process.
        const auto previous = std::signal(SIGPIPE, sigpipeIgnored ? SIG_IGN : SIG_DFL);
        pid_t pid = 0;
        const int spawned
            = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
        std::signal(SIGPIPE, previous);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its write ends. While it held them, the reads below would never
        // see the end of the stream, and each run would last until `limitMs`.
        close(outPipe[1]);
        close(errPipe[1]);
        // posix_spawn returns the error number itself. On failure there is no child to wait for,
        // so closing the read ends is all that remains.
        if (spawned != 0) {
            if (outPipe[0] >= 0)
                close(outPipe[0]);
            close(errPipe[0]);
            return false;
        }

        QElapsedTimer timer;
        timer.start();
        // Both pipes are polled together. Reading one to its end before the other could hang: a
        // child that fills the unread pipe blocks in its write and never closes the one being
        // read.
        std::vector<pollfd> fds;
        if (outPipe[0] >= 0)
            fds.push_back({outPipe[0], POLLIN, 0});
        fds.push_back({errPipe[0], POLLIN, 0});
        while (!fds.empty() && timer.elapsed() < limitMs) {
            // The 50 ms timeout brings the loop back to its time check even when the child is
            // silent. A poll interrupted by a signal returns -1 and is simply repeated.
            if (poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            for (auto it = fds.begin(); it != fds.end();) {
                char buffer[4096];
                // A descriptor without events gets n = 1, which means "keep it" and touches no
                // data. A hang-up may come without POLLIN, so any event leads to a read; the read
                // returns 0 once the pipe is drained, and the entry is then closed and erased.
                const ssize_t n = it->revents ? read(it->fd, buffer, sizeof buffer) : 1;
                if (it->revents && n > 0)
                    (it->fd == errPipe[0] ? stderrBytes : stdoutBytes).append(buffer, int(n));
                if (n <= 0) {
                    close(it->fd);
                    it = fds.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Entries remain here only when the time ran out; pipes that reached their end were closed
        // and erased in the loop.
        for (const pollfd &f : fds)
            close(f.fd);
        int status = 0;
        pid_t waited = 0;
        // A program may close its outputs some time before it ends, so its exit is awaited
        // separately, on the same clock. The call comes before the time check, so a child that
        // ended right at the limit is still collected.
        while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && timer.elapsed() < limitMs)
            QThread::msleep(20);
        // The blocking wait after the kill reaps the child, leaving no zombie behind. Here
        // exitCode and signal keep their initial values, so only the return value tells the caller
        // of the timeout.
        if (waited != pid) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        if (WIFEXITED(status))
            exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            signal = WTERMSIG(status);
        return true;
    }
};

// The line a terminal shows where `bytes` end: '\r' goes back to the start of the line and
// what follows overwrites it, '\n' starts a new one. `column` is where the cursor stands.
struct TerminalLine
{
    QString text;
    int column = 0;
};

// Replays text on an imaginary terminal. "abc\rX" leaves "Xbc" with the cursor at column 1,
// because a carriage return moves the cursor without erasing. Wiping takes blanks: "ab\r  \r"
// leaves two spaces and column 0. Escape sequences are not interpreted but count as ordinary
// characters, and lines have no maximum width.
TerminalLine terminalLineAfter(const QString &shown)
{
    TerminalLine line;
    for (const QChar c : shown) {
        if (c == QLatin1Char('\n')) {
            line = TerminalLine();
        } else if (c == QLatin1Char('\r')) {
            line.column = 0;
        } else {
            // The cursor is never beyond the end of the text, since it advances by one for each
            // character and only jumps back to 0. A character therefore either replaces one or is
            // appended.
            if (line.column < line.text.size())
                line.text[line.column] = c;
            else
                line.text += c;
            ++line.column;
        }
    }
    return line;
}

// Control characters a terminal would act on: C0 but line ends, DEL and C1.
bool holdsRawControl(const QString &text, bool lineEndsToo)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Line ends are excused only when the caller permits them, as for a progress line built on
        // carriage returns. A tab counts as a control character in both modes.
        if ((u == '\n' || u == '\r') && !lineEndsToo)
            continue;
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return true;
    }
    return false;
}

// A Markdown text rendered by Debian's cmark (CommonMark's reference parser) to HTML.
QString cmarkHtml(const QByteArray &markdown)
{
    // Failures come back as ordinary text. Such text does not match the image pattern in
    // linksAndNamesCannotBreakTheMarkup, so the test fails there and prints what went wrong.
    QProcess cmark;
    cmark.start(QStringLiteral(QUORBEL_CMARK), {QStringLiteral("--to"), QStringLiteral("html")});
    if (!cmark.waitForStarted(10000))
        return QStringLiteral("cmark did not start");
    cmark.write(markdown);
    // cmark reads its input to the end before it can finish, so without this the wait below would
    // run into its timeout.
    cmark.closeWriteChannel();
    if (!cmark.waitForFinished(10000) || cmark.exitCode() != 0)
        return QStringLiteral("cmark failed");
    return QString::fromUtf8(cmark.readAllStandardOutput());
}

QString percentDecoded(const QString &text)
{
    return QString::fromUtf8(MarkupDecode::percentDecoded(text));
}

using MarkupDecode::htmlUnescaped;

} // namespace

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
    void lostOutputIsAnError_data();
    void lostOutputIsAnError();
    void controlCharactersShownEscaped_data();
    void controlCharactersShownEscaped();
    void failureLineStartsOnAWipedLine();
    void linksAndNamesCannotBreakTheMarkup_data();
    void linksAndNamesCannotBreakTheMarkup();
    void unusableStandardInput_data();
    void unusableStandardInput();
    void escapeControls_data();
    void escapeControls();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The test build's environment for `relay`, as RawRun takes it.
    RawRun rawRun(const RelayProcess &relay, const QStringList &arguments) const;
    // The link the relay gives for these bytes: it names stored files by their hash.
    QString linkFor(const QByteArray &bytes, const RelayProcess &relay) const;

    // Lives for the whole run and is not emptied between tests or data rows. Files left by an
    // earlier row are still there, and writeFile replaces those of the same name.
    QTemporaryDir dir;
    // Shared by the tests that need plain answers. Its list of requests is never reset here, so a
    // bare count would depend on which tests ran before.
    RelayProcess relay;
};

// Returns the full path, or an empty string when the file could not be opened or was written
// short; many callers check for that. An existing file is truncated, which still requires write
// permission on it.
QString TestCli::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// The parameter hides the member of the same name, so the port comes from whichever relay the
// caller passes. Output, input and SIGPIPE handling keep RawRun's defaults until the caller
// changes them.
RawRun TestCli::rawRun(const RelayProcess &relay, const QStringList &arguments) const
{
    RawRun run;
    run.environment = CliProcess::environment(relay.port());
    run.argv << QFile::encodeName(CliProcess::testBinary());
    for (const QString &argument : arguments)
        run.argv << QFile::encodeName(argument);
    return run;
}

// Pass the relay that received the upload, since its port is part of the link. Equal bytes give
// equal links whatever the file name, so tests that check the order of links must give their files
// different contents.
QString TestCli::linkFor(const QByteArray &bytes, const RelayProcess &relay) const
{
    return QStringLiteral("https://localhost:%1/i/%2.png")
        .arg(relay.port())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// When a check fails here, Qt Test skips all the test functions, so none of them has to allow for
// a shared relay that is not running.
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
    const QString relayLine = QStringLiteral("Relay: ") + RelayEndpoint::build().uploadUrl();
    QTest::addRow("help") << QStringList {"--help"} << 0 << relayLine << "";
    QTest::addRow("help, short") << QStringList {"-h"} << 0
                                 << "Usage: quorbel-upload [options] [--] FILE..."
                                 << "";
    // Output is compared by whole lines, so this text stops exactly where the help wraps.
    // Rewrapping the help text breaks the row even if its words stay the same.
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

// Each row names one line that must be present, or leaves the column empty to demand total silence
// on that stream. This pins help and version to standard output and errors to standard error.
void TestCli::productBinary()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    CliProcess cli(CliProcess::productBinary());
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), exitCode);
    if (out.isEmpty())
        QCOMPARE(cli.out(), QByteArray());
    else
        QVERIFY2(cli.outLines().contains(out), cli.out().constData());
    if (err.isEmpty()) {
        QCOMPARE(cli.err(), QByteArray());
    } else {
        QVERIFY2(cli.errLines().contains(err), cli.err().constData());
        // A usage error ends with the pointer to --help. The missing file also exits with 2 but is
        // about the file, not the command line, so the hint is not demanded for it.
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
    // In an image's text the backslash goes before "<", "&", "[" and "]". The quotes and the ">"
    // stand as they are, and so does the space in the second name.
    QTest::addRow("markdown") << "markdown"
                              << "![say \"hi\" \\<b> \\& \\[co\\].png](%1)\n![猫 咪.png](%2)\n";
    // The name sits inside a quoted attribute, so quotes, angle brackets and ampersands become
    // entities, while square brackets mean nothing in HTML and stay.
    QTest::addRow("html")
        << "html"
        << "<img src=\"%1\" alt=\"say &quot;hi&quot; &lt;b&gt; &amp; [co].png\">\n"
           "<img src=\"%2\" alt=\"猫 咪.png\">\n";
    QTest::addRow("bbcode") << "bbcode"
                            << "[img]%1[/img]\n[img]%2[/img]\n";
    QTest::addRow("json") << "json"
                          << "{\"file\":\"%3\",\"host\":\"ali\",\"link\":\"%1\"}\n"
                             "{\"file\":\"%4\",\"host\":\"ali\",\"link\":\"%2\"}\n";
}

// Uploads the same two files in each format and compares the complete output, so an extra line or
// a missing line end fails too. The first name holds characters that are special in Markdown, HTML
// or JSON, and the second holds a space and letters outside ASCII.
void TestCli::formats()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    const QByteArray first = pngBytes(300, 'f');
    const QByteArray second = pngBytes(400, 's');
    const QString firstPath = writeFile(QStringLiteral("say \"hi\" <b> & [co].png"), first);
    const QString secondPath = writeFile(QStringLiteral("猫 咪.png"), second);
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());

    QStringList arguments;
    if (!format.isEmpty())
        arguments << QStringLiteral("--format") << format;
    arguments << firstPath << secondPath;
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments));
    QCOMPARE(QString::fromUtf8(cli.err()), QString());
    QCOMPARE(cli.exitCode(), 0);
    // Escapes only the double quote, which is enough for these two names. A test path with a
    // backslash or a control character would need more before it matched real JSON text.
    const auto jsonText = [](const QString &path) {
        QString text = path;
        return text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    };
    // The replacements run one after another over the growing text, so an inserted link or path
    // must not itself contain a later placeholder such as "%3".
    expected.replace(QLatin1String("%1"), linkFor(first, relay))
        .replace(QLatin1String("%2"), linkFor(second, relay))
        .replace(QLatin1String("%3"), jsonText(firstPath))
        .replace(QLatin1String("%4"), jsonText(secondPath));
    QCOMPARE(QString::fromUtf8(cli.out()), expected);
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
    QTest::addRow("mixed-case code") << "SouGou"
                                     << "SouGou";
    QTest::addRow("its label") << "搜狗"
                               << "SouGou";
    // The host is found regardless of case, but the request and the JSON line carry the listed
    // spelling: "baidu" goes in and "BaiDu" comes out.
    QTest::addRow("code in other case") << "baidu"
                                        << "BaiDu";
    QTest::addRow("last host") << "牛图"
                               << "niupic";
}

// An empty host means that the option is left out, which covers the default. The chosen code is
// checked twice, in the field the relay received and in the program's own JSON line.
void TestCli::hostByCodeOrLabel()
{
    QFETCH(QString, host);
    QFETCH(QString, code);
    const QString path = writeFile(QStringLiteral("host.png"), pngBytes(100, 'h'));
    QStringList arguments {QStringLiteral("--format"), QStringLiteral("json")};
    if (!host.isEmpty())
        arguments << QStringLiteral("--host") << host;
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments << path));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(apitypeOf(relay.requests().last()), code);
    const QJsonObject line = QJsonDocument::fromJson(cli.out()).object();
    QCOMPARE(line.value(QStringLiteral("host")).toString(), code);
    QCOMPARE(line.value(QStringLiteral("link")).toString(), linkFor(pngBytes(100, 'h'), relay));
}

void TestCli::refusalInTheMiddle_data()
{
    QTest::addColumn<QString>("format");
    QTest::addRow("url") << "url";
    QTest::addRow("json") << "json";
}

// Only the middle file has "refused" in its name, so only its upload is turned down. The batch has
// to carry on: the relay sees three requests, the third link is still printed, and the exit status
// is 1 because one file failed.
void TestCli::refusalInTheMiddle()
{
    QFETCH(QString, format);
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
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
    QCOMPARE(refusing.requests().size(), 3);
    QCOMPARE(cli.errLines(),
        QStringList(QStringLiteral("quorbel-upload: %1: relay refused: refused").arg(files[1])));
    // The plain format prints nothing for a failed file, so two lines are expected here. JSON
    // keeps one line per file, in order, with an "error" in the place of the link.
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
        // A missing "link" reads as an empty string, so the refused file contributes the empty
        // entry that the final comparison expects in the middle.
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
    QTest::addRow("only an empty list") << QStringList {"-"} << "quorbel-upload: no file given";
    // Good files stand on both sides of the bad one. As the request count must not change, the
    // first file may not be sent before the whole list has been checked.
    QTest::addRow("missing file among good ones") << QStringList {
        "@a.png", "@missing.png", "@b.png"} << "quorbel-upload: @missing.png: no such file";
    QTest::addRow("directory") << QStringList {"@a.png", "@folder"}
                               << "quorbel-upload: @folder: is a directory";
    QTest::addRow("no size: a pipe") << QStringList {"@a.png", "@fifo"}
                                     << "quorbel-upload: @fifo: has no size (not a regular file)";
    QTest::addRow("unreadable") << QStringList {"@a.png", "@locked.png"}
                                << "quorbel-upload: @locked.png: cannot read the file";
}

// Prepares the same set of files for each row, then expects exit status 2, no standard output, the
// given message and no new request at the relay.
void TestCli::usageErrorsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    if (err.contains(QLatin1String("locked")) && geteuid() == 0)
        QSKIP("root reads any file");
    QVERIFY(!writeFile(QStringLiteral("a.png"), pngBytes(100, 'a')).isEmpty());
    QVERIFY(!writeFile(QStringLiteral("b.png"), pngBytes(100, 'b')).isEmpty());
    const QString locked = writeFile(QStringLiteral("locked.png"), pngBytes(100, 'l'));
    // The owner keeps write permission but loses read permission. The program then cannot read the
    // file, while writeFile can still overwrite it when the next row prepares its files again.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The pipe survives from row to row in the shared directory, and mkfifo fails on a name that
    // already exists, hence the check before it.
    QVERIFY(QFileInfo::exists(fifo) || mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = dir.filePath(argument.mid(1));
    }
    // Each "@" becomes the folder and a slash, so "@fifo" in the message turns into the same path
    // that the argument received above.
    err.replace(QLatin1Char('@'), dir.path() + QLatin1Char('/'));

    const int before = relay.requests().size();
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), 2);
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
    // The names read from standard input take the place of the "-" itself: c, then b from the
    // input, then a. They are not gathered at the front or the end.
    QTest::addRow("among arguments, in place")
        << QStringList {"@in c.png", "-", "@in a.png"} << QByteArray("@in b.png\n")
        << QStringList {"in c.png", "in b.png", "in a.png"};
    // Empty lines are skipped, the carriage return of a CRLF line is not part of the name, and a
    // last line without a line end still counts.
    QTest::addRow("blank lines, CRLF, no final line end") << QStringList {
        "-"} << QByteArray("\n@in b.png\r\n\n@in 猫.png") << QStringList {"in b.png", "in 猫.png"};
    QTest::addRow("lines of blanks only")
        << QStringList {"-"} << QByteArray(" \n@in a.png\n\t \r\n   \n@in b.png\n")
        << QStringList {"in a.png", "in b.png"};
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
        // Each file gets a different fill letter and so a different link. That lets the comparison
        // of output lines below prove which file went out at which position.
        contents[name] = pngBytes(150, char('a' + contents.size()));
        QVERIFY(!writeFile(name, contents[name]).isEmpty());
    }
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = dir.filePath(argument.mid(1));
    }
    // Works on bytes, as standard input does, with the folder encoded the way file names are on
    // this system. File names in the rows must therefore not contain an "@" of their own.
    stdinNames.replace('@', QFile::encodeName(dir.path()) + '/');

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(relay.port()));
    QVERIFY(cli.run(arguments, stdinNames));
    QCOMPARE(cli.err(), QByteArray());
    QCOMPARE(cli.exitCode(), 0);
    QStringList expected;
    for (const QString &name : uploaded)
        expected << linkFor(contents[name], relay);
    QCOMPARE(cli.outLines(), expected);
}

void TestCli::eachLineAsSoonAsItsReplyIsRead()
{
    // Each answer held for a while, so the first link must show while the second is on its way.
    RelayProcess::Options options;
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
    // The second answer is held for 1.5 s as well, so the program must still be running when the
    // first line arrives. Output buffered until exit would fail here or in the check below.
    QVERIFY2(cli.isRunning(), "the first link came only when the program ended");
    QCOMPARE(cli.outLines(), QStringList(linkFor(first, slow)));
    QVERIFY(cli.waitForFinished());
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.outLines().size(), 2);
}

void TestCli::progressOnlyOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("progress");
    QTest::addRow("pipe") << false << false << false;
    QTest::addRow("terminal") << true << false << true;
    QTest::addRow("terminal, --quiet") << true << true << false;
}

// Runs with standard error either as a pipe or as a pseudo-terminal. Without progress it must stay
// completely empty; with progress both files, a percentage and a speed must have appeared. The 4
// MiB file gives the progress line a body to report on.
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
    const QByteArray big = pngBytes(4 * 1024 * 1024, 'B');
    const QByteArray small = pngBytes(100, 'S');
    QStringList arguments {
        writeFile(QStringLiteral("big.png"), big), writeFile(QStringLiteral("small.png"), small)};
    if (quiet)
        arguments.prepend(QStringLiteral("--quiet"));
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(slow.port()));
    if (terminal)
        QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.run(arguments));
    QCOMPARE(cli.exitCode(), 0);
    // Progress never reaches standard output.
    QCOMPARE(cli.outLines(), QStringList({linkFor(big, slow), linkFor(small, slow)}));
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
    // The text ends in a carriage return, so the last section is empty and the one before it is
    // what was written last. For "abc\r   \r" the sections are "abc", three blanks and nothing,
    // and index -2 picks the blanks.
    const QString last = shown.section(QLatin1Char('\r'), -2, -2);
    QVERIFY2(last.trimmed().isEmpty(), qPrintable(last));
}

void TestCli::signalAbortsTheUploadInFlight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("format");
    // The status follows the shell's convention of 128 plus the signal's number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    QTest::addRow("SIGINT") << int(SIGINT) << 130 << "url";
    QTest::addRow("SIGTERM") << int(SIGTERM) << 143 << "url";
    // JSON gives a line for a failed file too, but not for the one cut short.
    QTest::addRow("SIGINT, json") << int(SIGINT) << 130 << "json";
}

// Three files are given: the first completes, the second is cut off while its body is moving, and
// the third must never be sent. The signal goes out only after the progress line has proved that
// the second upload is under way, so the result does not hang on a fixed delay.
void TestCli::signalAbortsTheUploadInFlight()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, format);
    // The body of the large file would take seconds to go; what the sockets hold when it is
    // aborted, the relay reads within a second.
    RelayProcess::Options options;
    // At 8 MiB a second the 32 MiB body needs about four seconds, which leaves time to see it move
    // and to interrupt it.
    options.readRate = 8 * 1024 * 1024;
    RelayProcess slow(options);
    QVERIFY(slow.start());
    const QByteArray small = pngBytes(500, 's');
    const int bigSize = 32 * 1024 * 1024;
    const QStringList files {writeFile(QStringLiteral("first.png"), small),
        writeFile(QStringLiteral("slow.png"), pngBytes(bigSize, 'l')),
        writeFile(QStringLiteral("never.png"), pngBytes(500, 'n'))};

    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(slow.port()));
    // The progress line that the test waits for is written only to a terminal, so standard error
    // cannot be a pipe here.
    QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.start(QStringList {QStringLiteral("--format"), format} + files));
    QVERIFY2(cli.waitForStdoutLines(1, 20000), "the first file was not uploaded");
    // The percentage must begin with a digit from 1 to 9, so "0%" does not match and part of the
    // body has been counted before the signal is sent.
    static const QRegularExpression moving(QStringLiteral("\\[2/3\\] slow\\.png +[1-9]\\d*%"));
    QVERIFY2(cli.waitForStderr(moving, 20000), "the progress line never showed the body moving");
    QVERIFY2(cli.isRunning(), cli.err().constData());
    cli.sendSignal(signal);
    QVERIFY2(cli.waitForFinished(5000), "the upload in flight was not aborted at once");
    QCOMPARE(cli.exitCode(), exitCode);
    if (format == QLatin1String("json")) {
        // QJsonObject writes its keys in sorted order, so the order of the entries here does not
        // matter; the line reads file, host, link.
        const QJsonObject first {{QStringLiteral("file"), files[0]},
            {QStringLiteral("host"), QStringLiteral("ali")},
            {QStringLiteral("link"), linkFor(small, slow)}};
        QCOMPARE(cli.outLines(),
            QStringList(QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact))));
    } else {
        QCOMPARE(cli.outLines(), QStringList(linkFor(small, slow)));
    }
    QVERIFY2(QString::fromUtf8(cli.err()).contains(
                 QStringLiteral("quorbel-upload: %1: upload aborted").arg(files[1])),
        cli.err().constData());

    // The relay saw the second request end short of its body, and no third one.
    QTRY_COMPARE_WITH_TIMEOUT(slow.requests().size(), 2, 15000);
    const QJsonObject aborted = slow.requests().last();
    QVERIFY2(aborted.value(QStringLiteral("status")).toInt() >= 400,
        QJsonDocument(aborted).toJson().constData());
    // Adds up the part sizes that the relay managed to read. JSON numbers arrive as doubles, which
    // hold sizes of this order exactly. A sum below the size of the picture shows that the body
    // was really cut short.
    qint64 received = 0;
    for (const QJsonValue &part : aborted.value(QStringLiteral("parts")).toArray())
        received += qint64(part.toObject().value(QStringLiteral("size")).toDouble());
    QVERIFY(received < bigSize);
}

void TestCli::lostOutputIsAnError_data()
{
    // The enum travels through the table as an int, because QFETCH needs a type known to Qt's
    // meta-type system; the test casts it back.
    QTest::addColumn<int>("out"); // Stdout
    QTest::addColumn<QString>("option"); // empty: upload two files
    QTest::addColumn<int>("exitCode"); // -1: ended by a signal
    QTest::addColumn<QString>("err");
    const QString full = QStringLiteral("quorbel-upload: write error: No space left on device");
    const QString closed = QStringLiteral("quorbel-upload: write error: Bad file descriptor");
    QTest::addRow("upload, stdout full") << int(Stdout::Full) << "" << 1 << full;
    QTest::addRow("upload, stdout closed") << int(Stdout::Closed) << "" << 1 << closed;
    QTest::addRow("json, stdout full") << int(Stdout::Full) << "--format=json" << 1 << full;
    // SIGPIPE keeps its default, as for head: a pipe nobody reads ends the program.
    QTest::addRow("upload, pipe without reader") << int(Stdout::BrokenPipe) << "" << -1 << "";
    // Ignored by whoever started it, SIGPIPE leaves a failed write, reported as any other.
    QTest::addRow("upload, pipe without reader, SIGPIPE ignored") << int(
        Stdout::BrokenPipe) << "sigpipe ignored" << 1 << "quorbel-upload: write error: Broken pipe";
    QTest::addRow("help, stdout full") << int(Stdout::Full) << "--help" << 1 << full;
    QTest::addRow("version, stdout closed") << int(Stdout::Closed) << "--version" << 1 << closed;
}

// Checks that a link which could not be written is not passed over in silence: one message on
// standard error and status 1, or death by SIGPIPE where that signal has its default action. Help
// and version are held to the same rule but send nothing.
void TestCli::lostOutputIsAnError()
{
    QFETCH(int, out);
    QFETCH(QString, option);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    const bool upload = !option.startsWith(QLatin1String("--help"))
        && !option.startsWith(QLatin1String("--version"));
    // This text in the option column is a marker for the test and not an argument, so it is kept
    // off the command line below.
    const bool sigpipeIgnored = option == QLatin1String("sigpipe ignored");
    QStringList arguments;
    if (!option.isEmpty() && !sigpipeIgnored)
        arguments << option;
    if (upload)
        arguments << writeFile(QStringLiteral("lost 1.png"), pngBytes(120, '1'))
                  << writeFile(QStringLiteral("lost 2.png"), pngBytes(120, '2'));
    const int before = relay.requests().size();
    RawRun run = rawRun(relay, arguments);
    run.out = Stdout(out);
    run.sigpipeIgnored = sigpipeIgnored;
    QVERIFY2(run.run(), "the program did not end");
    QCOMPARE(run.stdoutBytes, QByteArray());
    if (exitCode < 0) {
        QCOMPARE(run.signal, int(SIGPIPE));
    } else {
        QCOMPARE(run.signal, 0);
        QCOMPARE(run.exitCode, exitCode);
        // The whole of standard error is compared, so the failure must be reported exactly once,
        // even though two files were given.
        QCOMPARE(QString::fromUtf8(run.stderrBytes), err + QLatin1Char('\n'));
    }
    // The first link was lost: the second file is not sent to lose its link too.
    QCOMPARE(relay.requests().size(), before + (upload ? 1 : 0));
}

void TestCli::controlCharactersShownEscaped_data()
{
    QTest::addColumn<QByteArray>("name"); // the file's base name, as bytes
    QTest::addColumn<QString>("shown"); // how standard error shows it
    QTest::addRow("title and clear-screen sequences")
        << QByteArray("a\x1b]0;owned\x07z\x1b[2J.png") << "a\\x1b]0;owned\\x07z\\x1b[2J.png";
    QTest::addRow("line break") << QByteArray("one\ntwo.png") << "one\\ntwo.png";
    QTest::addRow("tab, carriage return, DEL")
        << QByteArray("a\tb\rc\x7f.png") << "a\\tb\\rc\\x7f.png";
    // The literal is split after the escape because a hex escape takes in all hex digits that
    // follow, and the "2" would become part of it. The two bytes c2 9b are the UTF-8 form of the
    // single control character U+009B.
    QTest::addRow("C1 CSI") << QByteArray("a\xc2\x9b"
                                          "2J.png")
                            << "a\\x9b2J.png";
    // Not UTF-8: the bytes are not passed through either.
    QTest::addRow("invalid UTF-8") << QByteArray("a\xff\x9b"
                                                 "2J.png")
                                   << QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd"
                                                        "2J.png");
}

// Looks at the three places where a file name reaches standard error: a usage error, the progress
// line and the failure line. The first run uses RawRun so that bytes which are not UTF-8 arrive in
// the argument unchanged.
void TestCli::controlCharactersShownEscaped()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);

    // In a usage error, from the product binary.
    RawRun missing;
    missing.environment = CliProcess::environment();
    missing.argv << QFile::encodeName(CliProcess::productBinary()) << "/nonexistent/" + name;
    QVERIFY2(missing.run(), "the program did not end");
    QCOMPARE(missing.exitCode, 2);
    QCOMPARE(QString::fromUtf8(missing.stderrBytes),
        QStringLiteral("quorbel-upload: /nonexistent/%1: no such file\n").arg(shown));

    // In the progress line and the failure line of a refused upload, on a terminal.
    if (QString::fromUtf8(name).toUtf8() != name)
        return; // no file of that name can be made from here
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    RelayProcess refusing(options);
    QVERIFY(refusing.start());
    const QString path = writeFile(QString::fromUtf8(name), pngBytes(200, 'c'));
    QVERIFY(!path.isEmpty());
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(refusing.port()));
    QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.run({path}));
    QCOMPARE(cli.exitCode(), 1);
    const QString terminal = QString::fromUtf8(cli.err());
    // Carriage returns and line feeds are allowed here because the progress line and the terminal
    // produce them. A line break out of the name itself is caught by the count of line feeds at
    // the end.
    QVERIFY2(!holdsRawControl(terminal, false), cli.err().toHex().constData());
    QVERIFY2(terminal.contains(QStringLiteral("[1/1] ") + shown), qPrintable(terminal));
    const QString failure
        = QStringLiteral("quorbel-upload: %1/%2: relay refused: ").arg(dir.path(), shown);
    QVERIFY2(terminal.contains(failure), qPrintable(terminal));
    // One failure, one line: a pseudo-terminal turns each line end into "\r\n".
    QCOMPARE(terminal.count(QLatin1Char('\n')), 1);
}

// Replays what the terminal received up to the failure message and demands an empty line with the
// cursor at its start. Otherwise the tail of a long progress line would remain visible after a
// shorter message.
void TestCli::failureLineStartsOnAWipedLine()
{
    RelayProcess::Options options;
    options.misbehave = QStringLiteral("refuse");
    options.misbehaveMatch = QStringLiteral("refused");
    options.delayMs = 300; // the progress line shows before the answer
    RelayProcess refusing(options);
    QVERIFY(refusing.start());
    // A long name keeps the progress line longer than what follows it on the terminal.
    const QString refused = writeFile(
        QStringLiteral("a long name that the relay refused, longer than its reason.png"),
        pngBytes(2 * 1024 * 1024, 'r'));
    const QString good = writeFile(QStringLiteral("g.png"), pngBytes(300, 'g'));
    CliProcess cli;
    cli.setEnvironment(CliProcess::environment(refusing.port()));
    QVERIFY(cli.setStderrTerminal());
    QVERIFY(cli.run({refused, good}));
    QCOMPARE(cli.exitCode(), 1);

    const QString terminal = QString::fromUtf8(cli.err());
    // Finds the message by prefix and full path. The position must be above 0, as the progress
    // line has to have been written before it.
    const int failure = terminal.indexOf(QStringLiteral("quorbel-upload: ") + refused);
    QVERIFY2(failure > 0, qPrintable(terminal));
    // Makes sure there was something to wipe: the long name at 100% must have been shown, or the
    // blank line checked below would prove nothing.
    QVERIFY2(terminal.left(failure).contains(QLatin1String("than its reason.png  100%")),
        qPrintable(terminal));
    const TerminalLine before = terminalLineAfter(terminal.left(failure));
    QVERIFY2(before.column == 0 && before.text.trimmed().isEmpty(),
        qPrintable(QStringLiteral("the failure line began after \"%1\"").arg(before.text)));
}

void TestCli::linksAndNamesCannotBreakTheMarkup_data()
{
    QTest::addColumn<QString>("linkBase"); // empty: the relay's own
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownName"); // the name as an image's text shows it
    QTest::addColumn<QString>("htmlBase"); // the link's base as each format writes it
    QTest::addColumn<QString>("bbcodeBase");
    const QString plain = QStringLiteral("x.png");
    // A closing parenthesis would end a Markdown link early. HTML can carry both parentheses
    // unchanged in the attribute, while the BBCode form writes them as %29 and %28.
    QTest::addRow("parentheses end a Markdown link")
        << "https://localhost/a)b(c/" << plain << plain << "https://localhost/a)b(c/"
        << "https://localhost/a%29b%28c/";
    QTest::addRow("a second image after a fragment")
        << "https://localhost/p#x)![y](javascript:alert(1))/" << plain << plain
        << "https://localhost/p#x)![y](javascript:alert(1))/"
        << "https://localhost/p#x%29!%5By%5D%28javascript:alert%281%29%29/";
    QTest::addRow("BBCode tags in the link")
        << "https://localhost/[/img][url=javascript:alert(1)]/" << plain << plain
        << "https://localhost/[/img][url=javascript:alert(1)]/"
        << "https://localhost/%5B/img%5D%5Burl=javascript:alert%281%29%5D/";
    // The link really contains the text "&amp;", so HTML has to escape its ampersand again as
    // "&amp;amp;". A browser then decodes it once and arrives at the original link.
    QTest::addRow("an entity in the link") << "https://localhost/q?a=1&amp;b=2/" << plain << plain
                                           << "https://localhost/q?a=1&amp;amp;b=2/"
                                           << "https://localhost/q?a=1&amp;b=2/";
    // With no link base given, the relay uses its own address. Its port is known only at run time,
    // so the last two columns stay empty and the test fills them in.
    QTest::addRow("a name with a line break and markup")
        << ""
        << "one\n](javascript:x) _draft_ *b* <i>.png"
        << "one\\n](javascript:x) _draft_ *b* <i>.png"
        << ""
        << "";
}

// Uploads one file per row in all five formats through a relay that hands out the row's link base.
// Each output must be a single line from which exactly the given link, and where the format shows
// one, the name can be read back.
void TestCli::linksAndNamesCannotBreakTheMarkup()
{
    QFETCH(QString, linkBase);
    QFETCH(QString, name);
    QFETCH(QString, shownName);
    QFETCH(QString, htmlBase);
    QFETCH(QString, bbcodeBase);
    RelayProcess::Options options;
    options.linkBase = linkBase;
    RelayProcess hostile(options);
    QVERIFY(hostile.start());
    const QByteArray bytes = pngBytes(250, 'm');
    const QString path = writeFile(name, bytes);
    QVERIFY(!path.isEmpty());
    // Takes only the part after the last slash, which is the hash of the bytes and ".png". That
    // part is the same whatever base the relay puts in front of it.
    const QString file = QFileInfo(linkFor(bytes, hostile)).fileName();
    const QString link
        = (linkBase.isEmpty() ? linkFor(bytes, hostile).chopped(file.size()) : linkBase) + file;
    if (htmlBase.isEmpty())
        htmlBase = bbcodeBase = link.chopped(file.size());

    for (const QString &format : {QStringLiteral("url"), QStringLiteral("markdown"),
             QStringLiteral("html"), QStringLiteral("bbcode"), QStringLiteral("json")}) {
        CliProcess cli;
        cli.setEnvironment(CliProcess::environment(hostile.port()));
        QVERIFY(cli.run({QStringLiteral("--format"), format, path}));
        QCOMPARE(cli.exitCode(), 0);
        const QStringList lines = cli.outLines();
        QVERIFY2(lines.size() == 1, qPrintable(format + QLatin1String(": ") + cli.out()));
        // Line ends count as control characters here, because the output has already been split
        // into lines; a carriage return left inside one would be caught.
        QVERIFY2(!holdsRawControl(lines[0], true), qPrintable(format));
        const QString line = lines[0];
        if (format == QLatin1String("url")) {
            QCOMPARE(line, link);
        } else if (format == QLatin1String("json")) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(o.value(QStringLiteral("link")).toString(), link);
            QCOMPARE(o.value(QStringLiteral("file")).toString(), path);
        } else if (format == QLatin1String("html")) {
            QCOMPARE(line,
                QStringLiteral("<img src=\"%1%2\" alt=\"%3\">")
                    .arg(htmlBase, file, shownName.toHtmlEscaped()));
        } else if (format == QLatin1String("bbcode")) {
            // The arg() that takes several strings fills all places in one pass. Chained calls
            // would look at the inserted base again and could take its "%29" or "%5B" for a
            // placeholder.
            QCOMPARE(line, QStringLiteral("[img]%1%2[/img]").arg(bbcodeBase, file));
        } else {
            // Rendered by CommonMark's reference parser: one image of that link and that name.
            const QString html = cmarkHtml(cli.out());
            // Anchored at both ends, the pattern accepts a document that is one paragraph with one
            // image and nothing else. Markup that broke out of the link or the name would add
            // elements and fail to match.
            static const QRegularExpression image(
                QStringLiteral("^<p><img src=\"([^\"]*)\" alt=\"([^\"]*)\" /></p>\n$"));
            const QRegularExpressionMatch m = image.match(html);
            QVERIFY2(m.hasMatch(), qPrintable(line + QLatin1String(" renders as ") + html));
            // Percent signs may be used differently on the two sides, since the writer and cmark
            // may each encode characters such as parentheses. Decoding both compares the address
            // meant and not its spelling.
            QCOMPARE(percentDecoded(htmlUnescaped(m.captured(1))), percentDecoded(link));
            QCOMPARE(htmlUnescaped(m.captured(2)), shownName);
        }
    }
}

void TestCli::unusableStandardInput_data()
{
    QTest::addColumn<QByteArray>("stdinNames"); // "@": the folder; empty: the folder itself
    QTest::addColumn<QString>("err");
    const QString nul = QStringLiteral(
        "quorbel-upload: a NUL byte on standard input: give the names one a line (find -print, "
        "not -print0), or pass them as arguments");
    // The length is passed because a plain C string would stop at the first NUL. Each name with
    // its "@" is 6 bytes and each is followed by one NUL, which makes 14.
    QTest::addRow("find -print0") << QByteArray("@a.png\0@b.png\0", 14) << nul;
    QTest::addRow("a NUL after good names") << QByteArray("@a.png\n@b.png\n\0\n", 16) << nul;
    // Read as a directory, standard input gives an error, never an end.
    QTest::addRow("a directory") << QByteArray()
                                 << "quorbel-upload: cannot read standard input: Is a directory";
}

// Expects a refusal of the whole list, even where good names come before the NUL: status 2, no
// output and no request at the relay.
void TestCli::unusableStandardInput()
{
    QFETCH(QByteArray, stdinNames);
    QFETCH(QString, err);
    QVERIFY(!writeFile(QStringLiteral("a.png"), pngBytes(100, 'a')).isEmpty());
    QVERIFY(!writeFile(QStringLiteral("b.png"), pngBytes(100, 'b')).isEmpty());
    stdinNames.replace('@', QFile::encodeName(dir.path()) + '/');
    const QString names = dir.filePath(QStringLiteral("names"));
    QFile list(names);
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(stdinNames) == stdinNames.size());
    list.close();

    const int before = relay.requests().size();
    RawRun run = rawRun(relay, {QStringLiteral("-")});
    // An empty list stands for the row that hands over the directory itself. Opening it succeeds
    // and reading it fails, so the program meets a read error where other rows give it data.
    run.stdinPath = QFile::encodeName(stdinNames.isEmpty() ? dir.path() : names);
    // A program that kept retrying the failed read would never end by itself, so the limit turns
    // that into a failure.
    QVERIFY2(run.run(15000), "the program did not end within 15 s");
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.stdoutBytes, QByteArray());
    QVERIFY2(QString::fromUtf8(run.stderrBytes).split(QLatin1Char('\n')).contains(err),
        run.stderrBytes.constData());
    QCOMPARE(relay.requests().size(), before);
}

void TestCli::escapeControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // A backslash in the text is not doubled, so a shown "\n" may come from a line break or from
    // those two characters. The escaped form is for display and cannot be turned back reliably.
    QTest::addRow("plain, wide and astral letters")
        << QString::fromUtf8("猫 a\\b 😺.png") << QString::fromUtf8("猫 a\\b 😺.png");
    QTest::addRow("C0") << QString::fromLatin1("\x01\x1b\n\r\t\x1f", 6)
                        << "\\x01\\x1b\\n\\r\\t\\x1f";
    QTest::addRow("NUL") << QString(QChar(0)) << "\\x00";
    // Covers both ends of the C1 range and the character just after it: U+0080 and U+009F are
    // escaped, while U+00A0, the no-break space, passes unchanged.
    QTest::addRow("DEL and C1") << QString::fromUtf8("\x7f\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0")
                                << QString::fromUtf8("\\x7f\\x80\\x9b\\x9f\xc2\xa0");
    // As a relay's message cut in the middle of a pair: no UTF-8 exists for half of one.
    QTest::addRow("lone surrogates")
        << (QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b") + QChar(0xDE3A))
        << QString::fromUtf8("a\xef\xbf\xbd"
                             "b\xef\xbf\xbd");
}

void TestCli::escapeControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The leading colons are needed because the test method of the same name hides the function
    // inside this class.
    QCOMPARE(::escapeControls(text), shown);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
