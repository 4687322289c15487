/*
 * A thread sleeps until the limit passes, which raises the flag, or until the destructor sets
 * m_done, which does not.
 */
#include "watchdog.h"

Watchdog::Watchdog(std::chrono::milliseconds limit)
{
    m_thread = std::thread([this, limit] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, limit, [this] { return m_done; }))
            m_fired = true;
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
}
