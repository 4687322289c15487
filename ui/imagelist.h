#ifndef IMAGELIST_H
#define IMAGELIST_H

#include "imageintake.h"
#include "upload/relayendpoint.h"
#include "upload/uploadlimits.h"
#include "upload/uploadresult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QComboBox;
class QTableWidget;
class QWidget;
class RowStates;
class upfile_pic;

// The table's rows: the one way a row is appended, what is kept of each row beyond its cells,
// and the upload batch, whose worker writes each result into its row through here.
class ImageList : public QObject
{
    Q_OBJECT

public:
    // The rows go into `table`; their host boxes are made children of `window`, as the table
    // takes them over.
    ImageList(QTableWidget *table, QWidget *window);
    ~ImageList() override;

    RowStates *states() const { return rowStates; }
    ImageIntake *intake() const { return files; }

    // Where later batches upload to, and the bounds they hold each request to: the build's,
    // except in tests.
    void setRelay(const RelayEndpoint &relay) { this->relay = relay; }
    void setLimits(const UploadLimits &limits) { this->limits = limits; }

    // Files from outside, through the intake.
    void addFiles(const QList<QUrl> &urls) { files->add(urls); }
    // A file picked in the dialog: sized and appended, with no test of its name; false when it
    // has no size and no row was added.
    bool appendPicked(const QString &path);

    // From a start until the worker has found the queue empty.
    bool batchRunning() const { return running; }
    // Queues every row not yet uploaded and starts a worker for them; refused, with a trace
    // line, while a batch runs. The table has rows.
    void startBatch();
    // Ends a batch still uploading and waits for its worker, so that none outlives the window.
    void stopBatch();

    // The worker's reports; the window's slots of the same meaning hand over to these.
    void writeResult(const UploadResult &result);
    void workerReported(bool done);
    void showProgress(int serial, qint64 sent, qint64 total);

signals:
    void batchRunningChanged(bool running);
    // A batch's worker, made and not yet started: whoever takes its reports connects here.
    void workerCreated(upfile_pic *worker);
    // Once for every result the worker reports, after it is written into the row now at `row`;
    // `row` is -1 when nothing was written (the row is gone, or was uploaded already). `file` is
    // the path that was queued, which outlives a removed row.
    void resultArrived(const UploadResult &result, const QString &file, int row);

private:
    void appendRows(const QVector<ImageIntake::File> &rows);
    void fillRow(int n, const ImageIntake::File &file);
    // Whether the row's job went into the queue; false when the queue is full.
    bool queueRow(int row);
    void setRunning(bool running);

    QTableWidget *table;
    QWidget *window;
    ImageIntake *files;
    // Each row's serial and all that is kept of it beyond its cells.
    RowStates *rowStates;
    // The worker of the latest batch, released once its thread has ended.
    QPointer<upfile_pic> my_thread;
    // The host box added last.
    QComboBox *cbox = nullptr;
    bool running = false;
    // The path of each job queued and not yet answered, by serial.
    QHash<int, QString> queuedFiles;
    RelayEndpoint relay = RelayEndpoint::build();
    UploadLimits limits;
};

#endif // IMAGELIST_H
