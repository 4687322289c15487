#ifndef HELPTEXT_H
#define HELPTEXT_H

#include <QString>

class QCommandLineParser;

namespace HelpText {

// The parser's help text, its usage line naming `program` as users type it: Qt names the
// program as it was started (a path, a test build's name).
QString of(const QCommandLineParser &parser, const QString &program);

} // namespace HelpText

#endif // HELPTEXT_H
