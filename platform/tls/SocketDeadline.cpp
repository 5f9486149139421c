/*
 * A watch thread waits on the condition variable until the deadline; the destructor sets m_done
 * under the lock, wakes the thread and joins it.
 */
#include "platform/tls/SocketDeadline.h"

#include <sys/socket.h>

namespace Cartivo::Platform {

SocketDeadline::SocketDeadline(int fd, std::chrono::steady_clock::time_point deadline)
{
    m_watch = std::thread([this, fd, deadline] {
        std::unique_lock lock(m_mutex);
        // The predicate ends the wait early once m_done is set; a spurious wake-up before the
        // deadline waits again.
        if (m_cancelled.wait_until(lock, deadline, [this] { return m_done; }))
            return;
        m_expired = true;
        ::shutdown(fd, SHUT_RDWR);
    });
}

SocketDeadline::~SocketDeadline()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_cancelled.notify_all();
    m_watch.join();
}

bool SocketDeadline::expired() const
{
    std::lock_guard lock(m_mutex);
    return m_expired;
}

} // namespace Cartivo::Platform
