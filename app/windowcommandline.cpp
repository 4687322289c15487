/*
 * Turns the program's argv into either an immediate answer or a description of what to open.
 * answerAlone parses the raw arguments first and, for help or version, prints to standard output
 * and returns an exit status. Otherwise forQt finds where the share of Qt's application object
 * ends, from copies arguments into strings, and parse reads a list of them into a Launch. Both
 * parsing steps build the same Parser, so they accept the same options and show the same help
 * text.
 */
#include "windowcommandline.h"

#include "upload/helptext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#ifndef QUORBEL_VERSION
#error "QUORBEL_VERSION must be the project's version (set by app/CMakeLists.txt)"
#endif

namespace {

const QString kProgram = QStringLiteral("quorbel");

// The options are members so that isSet can later be asked with the same objects the constructor
// registered.
struct Parser
{
    // Qt's own help option would list Qt's options too (--help-all); these are ours alone.
    QCommandLineOption help {{QStringLiteral("h"), QStringLiteral("help")},
        QStringLiteral("Displays this help and exits.")};
    QCommandLineOption version {{QStringLiteral("v"), QStringLiteral("version")},
        QStringLiteral("Displays the version and exits.")};
    QCommandLineOption history {QStringLiteral("history"),
        QStringLiteral("Opens the history of uploaded links (上传记录).")};
    QCommandLineParser parser;

    Parser()
    {
        // "-reverse" is one of Qt's options, not -r -e -v ...
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(QStringLiteral(
            "Opens the window for uploading images to free image hosts. Each FILE becomes a row,\n"
            "as if it had been added with 添加图片; nothing is uploaded until 上传图片 is "
            "pressed.\n"
            "When this user's window is already open, the files go to it and it comes to the\n"
            "front; with --history it opens its history."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(history);
        parser.addPositionalArgument(QStringLiteral("FILE"),
            QStringLiteral("Image to add (png, jpg, gif, bmp, webp, tiff, svg, ico, xbm, ...)."),
            QStringLiteral("[--] [FILE...]"));
    }

    QString helpText() const { return HelpText::of(parser, kProgram); }
};

void write(FILE *stream, const QString &text)
{
    // Encoded as UTF-8 whatever the locale, since the help text holds Chinese button names.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> WindowCommandLine::answerAlone(int argc, char *argv[])
{
    // Starts at 0 because QCommandLineParser takes the first entry for the program's name and
    // skips it.
    const QStringList arguments = from(0, argc, argv);
    Parser options;
    // Qt's own options are not known yet and may look unknown here; only these two count now.
    options.parser.parse(arguments);
    const bool help = options.parser.isSet(options.help);
    if (!help && !options.parser.isSet(options.version))
        return std::nullopt;
    // The help text needs an application object, but not a window system.
    QCoreApplication application(argc, argv);
    // Help wins when both options are given: `quorbel -v -h` prints the help alone.
    if (help)
        write(stdout, options.helpText());
    else
        write(stdout, kProgram + QLatin1Char(' ') + QStringLiteral(QUORBEL_VERSION) + '\n');
    return 0;
}

int WindowCommandLine::forQt(int argc, char *argv[])
{
    // `quorbel -style x -- a.png` has its "--" at index 3, so the result is 3: the name, -style
    // and x.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--") == 0)
            return i;
    }
    return argc;
}

QStringList WindowCommandLine::from(int first, int argc, char *argv[])
{
    QStringList arguments;
    // Started at forQt's result, the copy keeps the "--" itself, which makes the parser read later
    // names as files even if they begin with a dash.
    for (int i = first; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

std::optional<WindowCommandLine::Launch> WindowCommandLine::parse(const QStringList &arguments)
{
    Parser options;
    // Unlike process(), parse() neither prints nor exits on an unknown option, so both are left to
    // this code and its caller.
    if (!options.parser.parse(arguments)) {
        write(stderr, kProgram + QStringLiteral(": ") + options.parser.errorText() + '\n');
        write(stderr, options.helpText());
        return std::nullopt;
    }
    Launch launch;
    launch.history = options.parser.isSet(options.history);
    // Names that are already absolute pass through unchanged, and no check is made here that a
    // file exists.
    const QDir start = QDir::current();
    for (const QString &name : options.parser.positionalArguments())
        launch.files << start.absoluteFilePath(name);
    return launch;
}
