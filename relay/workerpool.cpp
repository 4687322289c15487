/*
 * Runs queued jobs on threads added as demand grows, with mutex_ guarding the queue, the idle
 * count and the thread list.
 */
#include "workerpool.h"

WorkerPool::WorkerPool(std::size_t maxThreads, std::function<void()> onIdle)
    : maxThreads_(maxThreads), onIdle_(std::move(onIdle))
{ }

WorkerPool::~WorkerPool()
{
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    // Jobs beyond the idle threads get a thread of their own while the cap allows.
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_)
        threads_.emplace_back([this] { work(); });
    wake_.notify_one();
}

void WorkerPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shuttingDown_ = true;
        // Taken out so that the joins run without the mutex, which workers need in order to exit;
        // a second call finds an empty list.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread &t : threads)
        t.join();
}

void WorkerPool::on_idle()
{
    if (onIdle_)
        onIdle_();
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty() || shuttingDown_; });
            --idle_;
            // Jobs still queued at shutdown are run before the thread ends.
            if (jobs_.empty())
                return; // shutting down with nothing left to serve
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so a long job blocks neither enqueue() nor other workers.
        job();
    }
}
