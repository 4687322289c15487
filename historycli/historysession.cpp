/*
 * Holds the steps the subcommands share: reading their options, turning a date into UTC and
 * opening the history. Failures are reported here, so a caller only has to pass on an exit status.
 */
#include "historysession.h"

#include "historycommand.h"

#include "cli/output.h"
#include "history/historypaths.h"
#include "history/historystore.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace HistorySession {

// False means the caller must return *exitStatus at once, which is also the case after help was
// printed with success. On true the status is left untouched.
bool parse(QCommandLineParser &parser, const QStringList &arguments, const QString &summary,
    int *exitStatus)
{
    parser.setApplicationDescription(summary);
    const QCommandLineOption help = parser.addHelpOption();
    // parse() reports errors back, where process() would print them and exit by itself.
    if (!parser.parse(arguments)) {
        *exitStatus = usage(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt names the program as it was started; the help names it as users type it.
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
            QStringLiteral("Usage: quorbel-history ") + arguments.value(0));
        *exitStatus
            = Output::text(text) && Output::finish() ? HistoryExit::kOk : HistoryExit::kFailed;
        return false;
    }
    return true;
}

std::optional<QDateTime> dateOf(const QString &text)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a longer text with a time from being cut down to its day. A bare date
    // means local midnight: at UTC+2, 2024-03-05 becomes 22:00 UTC on the 4th.
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0), Qt::LocalTime).toUTC();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (time.isValid())
        return time.toUTC();
    return std::nullopt;
}

std::unique_ptr<HistoryStore> open(bool *absent)
{
    const QString path = HistoryPaths::databasePath();
    *absent = !QFileInfo::exists(path);
    // Tested first because HistoryStore::open() would create the file. Null therefore has two
    // meanings, told apart by *absent: no history yet, or one that could not be used.
    if (*absent)
        return nullptr;
    auto store = std::make_unique<HistoryStore>(path);
    if (!store->open()) {
        Output::complain(
            QStringLiteral("cannot use the history (%1): %2").arg(path, store->errorText()));
        return nullptr;
    }
    // Only a warning: the store is usable, but starts empty.
    if (!store->movedAsideTo().isEmpty())
        Output::complain(QStringLiteral("the history was corrupt; moved aside to %1 and begun anew")
                             .arg(store->movedAsideTo()));
    return store;
}

int usage(const QString &message)
{
    return Output::usageError(message);
}

} // namespace HistorySession
