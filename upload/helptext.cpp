/*
 * Puts the caller's program name into the usage line of the help text Qt generates.
 */
#include "helptext.h"

#include <QCommandLineParser>

namespace HelpText {

QString of(const QCommandLineParser &parser, const QString &program)
{
    QString text = parser.helpText();
    const QLatin1String usage("Usage: ");
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    const int afterProgram = text.indexOf(QLatin1String(" ["));
    // Unless " [" follows the prefix on the first line, the text stays as Qt wrote it.
    if (text.startsWith(usage) && afterProgram > 0 && afterProgram < firstLineEnd)
        text.replace(usage.size(), afterProgram - usage.size(), program);
    return text;
}

} // namespace HelpText
