#ifndef WINDOWCOMMANDLINE_H
#define WINDOWCOMMANDLINE_H

#include <QStringList>

#include <optional>

// The window's command line: `quorbel [--history] [FILE...]`, `--help`, `--version` and `--`.
namespace WindowCommandLine {

constexpr int kUsageStatus = 2;

// Answers --help and --version before any window system is needed: the status to exit with,
// or nothing when the program goes on.
std::optional<int> answerAlone(int argc, char *argv[]);

// How many of the arguments, the program's name first, Qt may see: those before a "--".
// Qt's application object takes its options (-display, -style, ...) anywhere else, even as
// names after "--".
int forQt(int argc, char *argv[]);

// The arguments from `first` on, as QCoreApplication::arguments() gives them.
QStringList from(int first, int argc, char *argv[]);

struct Launch
{
    QStringList files;
    bool history = false; // the history window is asked for
};

// What `arguments` ask for (what is left once Qt has taken its own options): the files as
// absolute paths against the start directory, in order; nothing after writing the usage to
// standard error when an option is no one's.
std::optional<Launch> parse(const QStringList &arguments);

} // namespace WindowCommandLine

#endif // WINDOWCOMMANDLINE_H
