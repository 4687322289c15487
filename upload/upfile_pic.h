#ifndef UPFILE_PIC_H
#define UPFILE_PIC_H

#include "relayendpoint.h"
#include "uploadlimits.h"
#include "uploadresult.h"

#include <QThread>
#include <QVariantMap>

#include <atomic>

class JobQueue;

// Uploads the jobs of one batch, one after another, on its own thread. Never touches a widget:
// it reports through its signals only.
class upfile_pic : public QThread
{
    Q_OBJECT

public:
    explicit upfile_pic(JobQueue &qurl, const RelayEndpoint &relay = RelayEndpoint::build(),
        QObject *parent = nullptr);

    // Tests shorten the bounds; the product keeps the defaults.
    void setLimits(const UploadLimits &limits) { this->limits = limits; }

    // For the window closing: aborts the request in flight and drops the jobs not yet taken.
    // Callable from any thread; wait() afterwards.
    void stop();

signals:
    // How far the body of the job for row `serial` has gone; at most ten a second, each a new
    // percentage.
    void progress(int serial, qint64 sent, qint64 total);
    // One job is finished, read: its link or why there is none. Emitted just before `signal`.
    void uploaded(const UploadResult &result);
    // The same job's reply as it came (empty when none came) and the job's rows.
    void signal(const QVariantMap &reply, int rows);
    void bools(bool done);

protected:
    void run() override;

private:
    JobQueue &qurl;
    const RelayEndpoint relay;
    UploadLimits limits;
    std::atomic_bool stopRequested {false};
    bool done = false;
    QString file;
    QString filetype;
};

#endif // UPFILE_PIC_H
