#include "upfile_pic.h"

#include "jobqueue.h"
#include "progressthrottle.h"
#include "trace.h"
#include "uploadclient.h"

upfile_pic::upfile_pic(JobQueue &qurl, const RelayEndpoint &relay, QObject *parent)
    : QThread(parent), qurl(qurl), relay(relay)
{
    UploadClient::globalInit();
    qRegisterMetaType<UploadResult>();
}

void upfile_pic::stop()
{
    stopRequested = true;
}

void upfile_pic::run()
{
    // Created here so the connection belongs to this thread and serves the whole batch.
    UploadClient client(relay, &stopRequested, limits);
    ProgressThrottle throttle;
    int serialInHand = -1;
    client.setProgressHandler([this, &throttle, &serialInHand](qint64 sent, qint64 total) {
        if (throttle.admit(sent, total))
            emit progress(serialInHand, sent, total);
    });
    for (;;) {
        if (stopRequested) {
            qurl.clear();
            return;
        }
        // The test-then-take is exact because a running worker is the queue's one consumer.
        if (qurl.isEmpty()) {
            done = true;
            emit bools(done);
            return;
        }
        const UploadJob job = qurl.take();
        file = job.file;
        filetype = job.filetype;
        serialInHand = job.rows;
        throttle.reset();
        traceLine(QStringLiteral("已经启动线程, ") + file + QLatin1Char(' ') + filetype);

        UploadResult result = client.send(file, filetype);
        if (stopRequested)
            continue; // the window is going away: nobody to tell, and the rest is dropped above
        result.serial = job.rows;
        emit uploaded(result);
        emit signal(result.reply, job.rows);
        emit bools(done);
    }
}
