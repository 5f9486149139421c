#include "platform/termsignal/TerminationSignal.h"

#include "platform/localsocket/LocalSocket.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <sys/signalfd.h>
#include <unistd.h>

namespace Cartivo::Platform {

struct TerminationSignal::Mask {
    sigset_t set;
};

TerminationSignal::TerminationSignal() : m_previous(std::make_unique<Mask>())
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &blocked, &m_previous->set); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    m_fd = ::signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &m_previous->set, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
}

TerminationSignal::~TerminationSignal()
{
    ::close(m_fd);
    ::pthread_sigmask(SIG_SETMASK, &m_previous->set, nullptr);
}

std::optional<int> TerminationSignal::wait(const Event* stop, std::optional<std::chrono::milliseconds> timeout)
{
    for (;;) {
        if (waitReadable(m_fd, stop, timeout) != WaitResult::Ready)
            return std::nullopt;
        signalfd_siginfo info{};
        const ssize_t got = ::read(m_fd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        if (got < 0 && errno != EINTR && errno != EAGAIN)
            throw std::system_error(errno, std::generic_category(), "read signalfd");
    }
}

} // namespace Cartivo::Platform
