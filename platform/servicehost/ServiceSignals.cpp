/*
 * Blocks SIGTERM, SIGINT and SIGHUP in the constructing thread and reads them from a non-blocking
 * signalfd, one signal per take(). The destructor closes the descriptor and restores the mask
 * saved at construction.
 */
#include "platform/servicehost/ServiceSignals.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <sys/signalfd.h>
#include <unistd.h>

namespace Cartivo::Platform {

struct ServiceSignals::SavedMask {
    sigset_t mask;
};

ServiceSignals::ServiceSignals() : m_saved(std::make_unique<SavedMask>())
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // pthread_sigmask returns its error number instead of setting errno.
    if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, &m_saved->mask); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
    }
    m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &m_saved->mask, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
}

ServiceSignals::~ServiceSignals()
{
    ::close(m_fd);
    ::pthread_sigmask(SIG_SETMASK, &m_saved->mask, nullptr);
}

// With the descriptor non-blocking, no pending signal makes read fail with EAGAIN and gives
// nullopt; an interrupted read is retried.
std::optional<ServiceSignal> ServiceSignals::take()
{
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(m_fd, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info))
            return ServiceSignal{static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid),
                                 static_cast<uid_t>(info.ssi_uid)};
        if (n < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

} // namespace Cartivo::Platform
