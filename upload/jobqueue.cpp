/*
 * Guards one queue with a mutex and two wait conditions: adding a job wakes a taker, and removing
 * jobs wakes blocked putters.
 */
#include "jobqueue.h"

JobQueue::JobQueue(int capacity) : m_capacity(capacity) { }

void JobQueue::put(const UploadJob &job)
{
    QMutexLocker locker(&m_mutex);
    // Tested again after each wake-up, since another thread may have filled the free place first.
    while (m_jobs.size() >= m_capacity)
        m_notFull.wait(&m_mutex);
    m_jobs.enqueue(job);
    m_notEmpty.wakeOne();
}

bool JobQueue::tryPut(const UploadJob &job)
{
    QMutexLocker locker(&m_mutex);
    if (m_jobs.size() >= m_capacity)
        return false;
    m_jobs.enqueue(job);
    m_notEmpty.wakeOne();
    return true;
}

UploadJob JobQueue::take()
{
    QMutexLocker locker(&m_mutex);
    while (m_jobs.isEmpty())
        m_notEmpty.wait(&m_mutex);
    const UploadJob job = m_jobs.dequeue();
    m_notFull.wakeOne();
    return job;
}

bool JobQueue::isEmpty() const
{
    QMutexLocker locker(&m_mutex);
    return m_jobs.isEmpty();
}

int JobQueue::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_jobs.size();
}

void JobQueue::clear()
{
    QMutexLocker locker(&m_mutex);
    m_jobs.clear();
    // Clearing can free many places at once, so all waiting putters wake, not one as in take().
    m_notFull.wakeAll();
}

JobQueue &qurl()
{
    static JobQueue queue(kQueueCapacity);
    return queue;
}
