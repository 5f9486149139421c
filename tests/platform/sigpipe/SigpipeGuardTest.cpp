/*
 * Checks that a SigpipeGuard, while it lives, blocks SIGPIPE on the calling thread, so a write to
 * a socket whose peer has closed returns EPIPE instead of ending the process. It also checks that
 * leaving its scope discards a SIGPIPE raised inside and restores the earlier mask. The helpers
 * read the thread's mask and pending set without changing them. The second test shows that a block
 * and a pending SIGPIPE present before the guard are still there after it.
 */
#include "platform/sigpipe/SigpipeGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace Cartivo::Platform {
namespace {

bool sigpipeBlocked()
{
    sigset_t mask;
    // With a null new set, SIG_SETMASK only reads the mask back and changes nothing.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool sigpipePending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Writes to a socket whose peer is closed: raises SIGPIPE, returns errno.
int writeToClosedPeer()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return -1;
    }
    close(fds[1]);
    const char byte = 'x';
    const ssize_t written = write(fds[0], &byte, 1);
    const int error = written < 0 ? errno : 0;
    close(fds[0]);
    return error;
}

TEST(SigpipeGuard, WriteToAClosedPeerFailsInsteadOfKilling)
{
    ASSERT_FALSE(sigpipeBlocked());
    {
        const SigpipeGuard guard;
        EXPECT_TRUE(sigpipeBlocked());
        EXPECT_EQ(writeToClosedPeer(), EPIPE);
    }
    // The signal raised inside is gone and SIGPIPE behaves as before.
    EXPECT_FALSE(sigpipePending());
    EXPECT_FALSE(sigpipeBlocked());
}

TEST(SigpipeGuard, LeavesAnEarlierBlockAndPendingSignalAlone)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    raise(SIGPIPE);
    ASSERT_TRUE(sigpipePending());
    {
        const SigpipeGuard guard;
        EXPECT_EQ(writeToClosedPeer(), EPIPE);
    }
    EXPECT_TRUE(sigpipeBlocked());
    EXPECT_TRUE(sigpipePending());
    const timespec now{0, 0};
    EXPECT_EQ(sigtimedwait(&set, nullptr, &now), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace
} // namespace Cartivo::Platform
