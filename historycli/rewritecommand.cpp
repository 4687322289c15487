/*
 * Replaces links in text files by the newest ones that took their place. Each file is read whole
 * and checked to be text, its links are looked up through Successors, and the result is either
 * saved over the file or, in a dry run, printed as a diff. One Successors object serves all files,
 * so a link they share is looked up once. A file that fails is reported and the next one is still
 * handled.
 */
#include "historycommand.h"
#include "historycommands.h"
#include "historysession.h"
#include "linkrewriter.h"

#include "cli/output.h"
#include "history/historystore.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QTextCodec>

namespace {

// Text as a person writes it: UTF-8, and no NUL (which no Markdown, HTML or text file holds).
std::optional<QString> textOf(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return std::nullopt;
    QTextCodec::ConverterState state;
    const QString text
        = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts bad sequences, and remainingChars a character cut off at the end. Either
    // would come back as something else when the text is written out.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

// The newest link that replaced `link`, through every re-upload since; cached per run.
class Successors
{
public:
    // The store is not owned and may be null; then no link has a successor.
    explicit Successors(HistoryStore *store) : m_store(store) { }

    QString of(const QString &link)
    {
        const auto cached = m_known.constFind(link);
        if (cached != m_known.constEnd())
            return *cached;
        QString next;
        // Several entries can share a link, and the first with a successor decides. A null store
        // gives an empty list, so the loop body does not touch it.
        for (const HistoryEntry &e :
            m_store ? m_store->entriesWithLink(link) : QVector<HistoryEntry>()) {
            if (const std::optional<HistoryEntry> newest = m_store->newestSuccessor(e.id)) {
                next = newest->link;
                break;
            }
        }
        // An empty answer is kept as well, so a link that was never replaced is not looked up
        // again.
        m_known.insert(link, next);
        return next;
    }

private:
    HistoryStore *m_store;
    QHash<QString, QString> m_known;
};

// False, reported, when the file is left as it is for a reason of its own.
bool rewriteFile(const QString &path, Successors &successors, bool dryRun)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Output::complain(path + QStringLiteral(": cannot read: ") + file.errorString());
        return false;
    }
    const std::optional<QString> text = textOf(file.readAll());
    file.close();
    if (!text) {
        Output::complain(path + QStringLiteral(": not a text file (UTF-8); left as it is"));
        return false;
    }
    const LinkRewriter::Result result = LinkRewriter::rewrite(
        *text, [&successors](const QString &link) { return successors.of(link); });
    // Nothing to change is a success: the file is not written and nothing is printed. The second
    // test covers links replaced by themselves.
    if (result.replaced == 0 || result.text == *text)
        return true;
    if (dryRun)
        return Output::text(LinkRewriter::unifiedDiff(path, *text, result.text));
    // Written whole under another name and renamed over it: a reader never sees half a file.
    QSaveFile out(path);
    // The renamed file is a new one, so it is given the mode of the file it replaces.
    const QFileDevice::Permissions mode = QFile::permissions(path);
    const QByteArray bytes = result.text.toUtf8();
    // The order matters: commit() does the renaming and is reached only when all bytes were taken.
    // After an earlier failure QSaveFile drops its temporary file and the old one stays.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(mode)
        || out.write(bytes) != bytes.size() || !out.commit()) {
        Output::complain(path + QStringLiteral(": cannot write: ") + out.errorString());
        return false;
    }
    // The file is already replaced here; false now means only that the message could not be
    // written.
    return Output::result(QStringLiteral("%1: %2 links replaced").arg(path).arg(result.replaced));
}

} // namespace

namespace HistoryCommands {

int rewrite(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption dryRun {QStringLiteral("dry-run"),
        QStringLiteral("Change nothing; print the changes as a unified diff.")};
    parser.addOption(dryRun);
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("Markdown, HTML or text files."), QStringLiteral("FILE..."));
    int status = 0;
    if (!HistorySession::parse(parser, arguments,
            QStringLiteral("Replaces each link that was uploaded again by the newest one."),
            &status))
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty())
        return HistorySession::usage(QStringLiteral("rewrite needs a FILE"));

    bool absent = false;
    // A missing history is not an error: Successors gets a null store, and the files are still
    // read and checked.
    const std::unique_ptr<HistoryStore> store = HistorySession::open(&absent);
    if (!store && !absent)
        return HistoryExit::kFailed;
    Successors successors(store.get());
    bool all = true;
    // rewriteFile stands left of the &&, so it runs for each file even after one has failed.
    for (const QString &path : files)
        all = rewriteFile(path, successors, parser.isSet(dryRun)) && all;
    return all ? HistoryExit::kOk : HistoryExit::kFailed;
}

} // namespace HistoryCommands
