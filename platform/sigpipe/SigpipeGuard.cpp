/*
 * Blocks SIGPIPE in one thread for the guard's lifetime, then restores that thread's earlier mask,
 * discarding a SIGPIPE raised in between.
 */
#include "platform/sigpipe/SigpipeGuard.h"

#include <csignal>
#include <ctime>

namespace Cartivo::Platform {
namespace {

sigset_t onlySigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipePending()
{
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

SigpipeGuard::SigpipeGuard() noexcept
{
    // Checked before blocking, so a SIGPIPE already pending is told apart from one the guarded
    // writes raise.
    m_wasPending = sigpipePending();
    const sigset_t set = onlySigpipe();
    sigset_t previous;
    sigemptyset(&previous);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous);
    m_wasBlocked = sigismember(&previous, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard()
{
    const sigset_t set = onlySigpipe();
    if (!m_wasPending && sigpipePending()) {
        // Take the one our writes raised; zero time-out, it is already there.
        const timespec now{0, 0};
        ::sigtimedwait(&set, nullptr, &now);
    }
    // Unblocking comes last: done before the wait, a pending SIGPIPE would be delivered and could
    // end the process.
    if (!m_wasBlocked) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

} // namespace Cartivo::Platform
