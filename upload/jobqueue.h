#ifndef JOBQUEUE_H
#define JOBQUEUE_H

#include "uploadjob.h"

#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

// Thread-safe bounded FIFO between the GUI thread, which puts, and a worker, which takes.
class JobQueue
{
public:
    explicit JobQueue(int capacity);
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    int capacity() const { return m_capacity; }

    // Waits while the queue is full.
    void put(const UploadJob &job);
    // Never waits; false when the queue is full and the job was not taken.
    bool tryPut(const UploadJob &job);
    // Waits while the queue is empty; gives the oldest job.
    UploadJob take();
    bool isEmpty() const;
    int size() const;
    void clear();

private:
    const int m_capacity;
    mutable QMutex m_mutex;
    QWaitCondition m_notEmpty;
    QWaitCondition m_notFull;
    QQueue<UploadJob> m_jobs;
};

constexpr int kQueueCapacity = 1000;

// The one queue every batch uses; made empty on first use, which start-up makes.
JobQueue &qurl();

#endif // JOBQUEUE_H
