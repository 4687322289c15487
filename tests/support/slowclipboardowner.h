#ifndef SLOWCLIPBOARDOWNER_H
#define SLOWCLIPBOARDOWNER_H

#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QThread>

// Another program owning the clipboard, as Qt's X11 clipboard meets it: the list of types and
// each type's data are separate questions, and each blocks the asking thread until the owner
// answers or Qt's timeout passes with nothing. The offscreen clipboard hands this very object
// to the window, so every question the window asks is one of these calls, in order.
class SlowClipboardOwner : public QMimeData
{
public:
    // One answer to a question: after `delayMs`, `bytes`; an owner that never answers is
    // `timeoutMs` of waiting and nothing.
    struct Answer
    {
        int delayMs = 0;
        QByteArray bytes;
    };

    SlowClipboardOwner(const QStringList &types, Answer typesAnswer)
        : types(types), typesAnswer(std::move(typesAnswer))
    { }

    // The answers to the questions for `type`'s data, one each, in turn; the last repeats.
    void answer(const QString &type, const QList<Answer> &answers) { data[type] = answers; }

    // The questions asked: "TARGETS" for the types, else the type asked for.
    QStringList questions() const { return asked; }
    // Whether any question came from a thread other than the one that made the owner.
    bool askedFromElsewhere() const { return offThread; }

    QStringList formats() const override
    {
        note(QStringLiteral("TARGETS"));
        QThread::msleep(typesAnswer.delayMs);
        return typesAnswer.bytes.isEmpty() ? QStringList() : types;
    }

protected:
    QVariant retrieveData(const QString &type, QVariant::Type kind) const override
    {
        note(type);
        if (type == QLatin1String("application/x-qt-image")) {
            // Qt asks the owner for an encoded type and decodes it, on the asking thread.
            const QByteArray png = next(QStringLiteral("image/png"));
            return png.isEmpty() ? QVariant() : QVariant(QImage::fromData(png));
        }
        const QByteArray bytes = next(type);
        Q_UNUSED(kind);
        return bytes.isEmpty() ? QVariant() : QVariant(bytes);
    }

private:
    void note(const QString &question) const
    {
        asked << question;
        offThread = offThread || QThread::currentThread() != thread();
    }
    QByteArray next(const QString &type) const
    {
        QList<Answer> &answers = data[type];
        if (answers.isEmpty())
            return QByteArray();
        const Answer answer = answers.size() > 1 ? answers.takeFirst() : answers.first();
        QThread::msleep(answer.delayMs);
        return answer.bytes;
    }

    QStringList types;
    Answer typesAnswer;
    mutable QHash<QString, QList<Answer>> data;
    mutable QStringList asked;
    mutable bool offThread = false;
};

#endif // SLOWCLIPBOARDOWNER_H
