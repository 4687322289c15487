#ifndef WATCHDOG_H
#define WATCHDOG_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A cancel flag that sets itself once `limit` has passed, for an UploadClient under test: a
// bound that fails to end a blocking upload then ends it within the test's own time, and
// fired() says so, instead of the test running into ctest's timeout.
//
//   Watchdog watchdog(30s);
//   UploadClient client(relay.endpoint(), watchdog.flag(), limits);
//   const UploadResult outcome = client.send(path, code);
//   QVERIFY2(!watchdog.fired(), "the upload outlived its bound");
class Watchdog
{
public:
    explicit Watchdog(std::chrono::milliseconds limit);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    const std::atomic_bool *flag() const { return &m_fired; }
    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic_bool m_fired {false};
    std::thread m_thread;
};

#endif // WATCHDOG_H
