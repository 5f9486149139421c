/*
 * Turns a set of signals into a readable descriptor. The constructor blocks the signals in the
 * calling thread, keeps the old mask in m_previous, and opens a nonblocking signalfd for the same
 * set; the destructor closes it and restores the mask. wait polls the descriptor through
 * waitReadable, honouring the stop event and time-out, then reads one record, while take reads
 * without waiting. Both go through readSignal, which turns the kernel's signalfd_siginfo record
 * into a ReceivedSignal.
 */
#include "platform/termsignal/TerminationSignal.h"

#include "platform/localsocket/LocalSocket.h"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <sys/signalfd.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace {

// The set the default constructor blocks and reads.
constexpr int Interrupts[] = {SIGINT, SIGTERM};

// Reads one pending signal, retrying an interrupted read; nullopt with errno
// set (EAGAIN when none is pending) otherwise.
std::optional<ReceivedSignal> readSignal(int fd)
{
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t got = ::read(fd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info))
            return ReceivedSignal{static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid),
                                  static_cast<uid_t>(info.ssi_uid)};
        if (got < 0 && errno == EINTR)
            continue;
        if (got >= 0)
            errno = EAGAIN; // a signalfd reads whole records only
        return std::nullopt;
    }
}

} // namespace

struct TerminationSignal::Mask {
    sigset_t set;
};

TerminationSignal::TerminationSignal() : TerminationSignal(std::span<const int>(Interrupts)) {}

TerminationSignal::TerminationSignal(std::span<const int> numbers) : m_previous(std::make_unique<Mask>())
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : numbers)
        sigaddset(&blocked, signal);
    // The signals are blocked before the signalfd opens, because a signalfd only receives signals
    // that are blocked; otherwise their default action would run.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &blocked, &m_previous->set); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    // Nonblocking, so take and readSignal return EAGAIN instead of hanging; CLOEXEC keeps the
    // descriptor out of programs this process executes.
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
        // Any result but Ready (the stop event or the time-out) ends the wait with nullopt.
        if (waitReadable(m_fd, stop, timeout) != WaitResult::Ready)
            return std::nullopt;
        if (const auto received = readSignal(m_fd))
            return received->number;
        // With EAGAIN the descriptor held no record by the time of the read, so the loop waits
        // again, and that round gets the whole time-out anew.
        if (errno != EAGAIN)
            throw std::system_error(errno, std::generic_category(), "read signalfd");
    }
}

std::optional<ReceivedSignal> TerminationSignal::take()
{
    return readSignal(m_fd);
}

} // namespace Cartivo::Platform
