#ifndef CLIPROCESS_H
#define CLIPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QRegularExpression;

// Runs quorbel-upload as a process: the product binary, or its test build that uploads to the
// relay named in its environment (QUORBEL_TEST_RELAY_PORT / _CA). Standard error can be a
// pseudo-terminal, as on a user's terminal.
//
//   CliProcess cli;
//   cli.setEnvironment(CliProcess::environment(relay.port()));
//   QVERIFY(cli.run({"--format", "json", path}));
//   QCOMPARE(cli.exitCode(), 0);
//   QCOMPARE(cli.outLines().size(), 1);
//
// The binaries come from the compile definitions QUORBEL_UPLOAD_BIN and QUORBEL_UPLOAD_TEST_BIN.
class CliProcess
{
public:
    static constexpr int kRunLimitMs = 60000;

    explicit CliProcess(const QString &program = testBinary());
    ~CliProcess();
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    static QString productBinary();
    static QString testBinary();
    // This test's environment without any proxy variable, naming the relay on `relayPort` (0:
    // none) for the test binary.
    static QProcessEnvironment environment(int relayPort = 0);
    // The variables curl takes a proxy from, in both cases.
    static QStringList proxyVariables();

    void setEnvironment(const QProcessEnvironment &environment);
    // Before start(): standard error goes to a pseudo-terminal instead of a pipe.
    bool setStderrTerminal();

    bool start(const QStringList &arguments, const QByteArray &stdinBytes = QByteArray());
    // start() and waitForFinished(); false when it did not end within the limit.
    bool run(const QStringList &arguments, const QByteArray &stdinBytes = QByteArray(),
        int limitMs = kRunLimitMs);
    bool waitForFinished(int limitMs = kRunLimitMs);
    // Waits until standard error holds `text`, or the process ends, or the limit passes.
    bool waitForStderr(const QByteArray &text, int limitMs);
    bool waitForStderr(const QRegularExpression &pattern, int limitMs);
    // Waits until standard output holds `count` complete lines, or the process ends.
    bool waitForStdoutLines(int count, int limitMs);
    bool isRunning() const;
    void sendSignal(int signal);

    // The exit status; -1 while running or when it did not exit by itself.
    int exitCode() const;
    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }
    QStringList outLines() const;
    QStringList errLines() const;

private:
    void pump(int waitMs);
    bool waitFor(const std::function<bool()> &condition, int limitMs);

    QString m_program;
    QProcess m_process;
    int m_terminal = -1; // master side of the pseudo-terminal, when standard error is one
    QByteArray m_out;
    QByteArray m_err;
};

#endif // CLIPROCESS_H
