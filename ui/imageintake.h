#ifndef IMAGEINTAKE_H
#define IMAGEINTAKE_H

#include "upload/get_size.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVector>

class QTimer;

// The one way files from outside become rows: a drop, a paste, a later launch's hand-off and
// the command line all come here. Each file is checked as a drop is and sized; the files that
// pass are handed on a slice at a time, between events, so that the window keeps answering.
class ImageIntake : public QObject
{
    Q_OBJECT

public:
    // One intake takes at most this many files, and no more than this many wait to be rows:
    // a list of a hundred thousand names would otherwise hold the window for minutes.
    static constexpr int kMaxFilesPerIntake = 10000;
    static constexpr int kMaxWaitingFiles = 10000;

    struct File
    {
        QString path;
        FileSize size;
    };

    explicit ImageIntake(QObject *parent);

    // Why a URL is left out; empty when it is taken (its size is checked later, as after a
    // pick in the dialog).
    static QString refusal(const QUrl &url);
    // The file's size, or a negative one with a trace line when it has none.
    static FileSize sizeOf(const QString &path);

    // Takes `urls` in order, behind the files still waiting; beyond the bounds, one trace line
    // says how many were refused. The first slice is handed on before this returns.
    void add(const QList<QUrl> &urls);
    // Forgets the files still waiting, with a trace line when there were any.
    void dropWaiting();
    int waiting() const { return pending.size(); }

signals:
    // The next files to become rows, in order, all at once so that the table lays them out as
    // one.
    void filesReady(const QVector<ImageIntake::File> &files);

private:
    void addSlice();
    int sliceSize() const;

    QList<QUrl> pending;
    QTimer *slices = nullptr;
    double sliceFileMs = 0; // how long a file of the last slice took
    QElapsedTimer sinceSlice; // since the last slice of files still waiting ended
};

#endif // IMAGEINTAKE_H
