#ifndef WORKERPOOL_H
#define WORKERPOOL_H

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// httplib's task queue for connections: a thread for each connection at once, grown on demand
// up to a cap, so that clients that hold a connection without progress cannot take every worker
// (they are dropped at the handshake and header limits). Threads stay for the next connections.
class WorkerPool : public httplib::TaskQueue
{
public:
    // onIdle runs on the listening thread between accepts (httplib's idle interval).
    WorkerPool(std::size_t maxThreads, std::function<void()> onIdle);
    ~WorkerPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;
    void on_idle() override;

private:
    void work();

    const std::size_t maxThreads_;
    const std::function<void()> onIdle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shuttingDown_ = false;
};

#endif // WORKERPOOL_H
