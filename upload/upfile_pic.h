#ifndef UPFILE_PIC_H
#define UPFILE_PIC_H

#include "relayendpoint.h"

#include <QThread>
#include <QVariantMap>

#include <atomic>

class JobQueue;

// Uploads the jobs of one batch, one after another, on its own thread. Never touches a widget:
// it reports through its two signals only.
class upfile_pic : public QThread
{
    Q_OBJECT

public:
    explicit upfile_pic(JobQueue &qurl, const RelayEndpoint &relay = RelayEndpoint::build(),
        QObject *parent = nullptr);

    // For the window closing: aborts the request in flight and drops the jobs not yet taken.
    // Callable from any thread; wait() afterwards.
    void stop();

signals:
    // One job is finished: its reply (empty when none came) and the job's rows.
    void signal(const QVariantMap &reply, int rows);
    void bools(bool done);

protected:
    void run() override;

private:
    JobQueue &qurl;
    const RelayEndpoint relay;
    std::atomic_bool stopRequested {false};
    bool done = false;
    QString file;
    QString filetype;
};

#endif // UPFILE_PIC_H
