#include "platform/tls/ExchangeCancel.h"

#include <sys/socket.h>

namespace Cartivo::Platform {

void ExchangeCancel::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Under the lock: a Watch cannot end (and its owner close the
    // descriptor) while it is being shut down.
    for (const int fd : m_fds)
        ::shutdown(fd, SHUT_RDWR);
}

bool ExchangeCancel::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

ExchangeCancel::Watch::Watch(ExchangeCancel& owner, int fd) : m_owner(owner), m_fd(fd)
{
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_fds.insert(fd);
    if (m_owner.m_cancelled)
        ::shutdown(fd, SHUT_RDWR);
}

ExchangeCancel::Watch::~Watch()
{
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_fds.erase(m_owner.m_fds.find(m_fd));
}

} // namespace Cartivo::Platform
