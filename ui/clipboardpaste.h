#ifndef CLIPBOARDPASTE_H
#define CLIPBOARDPASTE_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QFileInfo;
class QMimeData;
class QTemporaryDir;

// What Ctrl+V brings to the window. Files copied in a file manager are handed on as they are,
// to be checked as a drop is; an image is written as PNG, off the GUI thread, into a folder of
// the window's own, and that file is handed on once it is written. Anything else is left alone.
class ClipboardPaste : public QObject
{
    Q_OBJECT

public:
    explicit ClipboardPaste(QObject *parent);
    // Drops the images still waiting to be written, stops the one being written, then removes
    // the folder with everything in it.
    ~ClipboardPaste() override;

    // Takes what the clipboard holds; null: nothing. On X11 every question to the clipboard
    // waits for its owner, so the owner is asked for its types once and for one type's data.
    void paste(const QMimeData *mime);

    // The time a pasted image is named after: the clock, except in tests.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { this->clock = std::move(clock); }

    // Removes the paste folders in the temporary directory whose process, named in the folder's
    // name, `abandoned` says is gone (a window that was killed leaves its folder behind).
    using Abandoned = std::function<bool(const QFileInfo &folder, qint64 pid)>;
    static void removeAbandonedFolders(const Abandoned &abandoned);

signals:
    // Files to add as rows, in order.
    void filesPasted(const QList<QUrl> &urls);

private:
    struct Picture;
    bool pasteImage(const QMimeData &mime, const QString &type);
    void write(const Picture &picture);
    QString reservePath();
    void written(const QString &path, const QString &failure);

    std::unique_ptr<QTemporaryDir> folder;
    QSet<QString> takenNames;
    Clock clock = &QDateTime::currentDateTime;
    std::atomic_bool stopping {false};
    int waiting = 0; // pictures handed to the writer and not yet rows or refused
    // One writer, so the rows come in the order of the pastes.
    QThreadPool pool;
};

#endif // CLIPBOARDPASTE_H
