/*
 * Pins the process at the other end of a local socket, or one named by pid, to a pidfd, and later
 * reads the executable it runs through /proc. ofSocketPeer prefers the kernel's SO_PEERPIDFD and
 * otherwise falls back to pidfd_open plus a check of who owns /proc/<pid>. ofPid and adopt reach
 * the same pinned state from a bare pid or from a received pidfd. Failures are stored as errno
 * values rather than thrown. executable() places its readlink and stat between two exited()
 * checks, so that the answer belongs to the pinned process.
 */
#include "platform/process/PeerProcess.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5; older kernels answer ENOPROTOOPT
#endif

namespace Cartivo::Platform {

namespace {

std::string procPath(pid_t pid, const char* leaf = nullptr)
{
    std::string path = "/proc/" + std::to_string(pid);
    if (leaf) {
        path += '/';
        path += leaf;
    }
    return path;
}

int pidfdOpen(pid_t pid)
{
    // The raw system call returns -1 with errno set when it fails; each caller stores that errno
    // as its pin error.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

// The kernel's pidfd of the socket peer, or -1 with errno.
int peerPidfd(int socketFd)
{
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0)
        return -1;
    return pidfd;
}

// Whether /proc/<pid> belongs to uid, i.e. the pid still names a process of
// the peer's user.
bool procOwnedBy(pid_t pid, uid_t uid)
{
    struct stat info{};
    // A failed stat, for example when the process has already ended, counts as not owned by uid.
    return ::stat(procPath(pid).c_str(), &info) == 0 && info.st_uid == uid;
}

} // namespace

PeerProcess PeerProcess::ofSocketPeer(int socketFd)
{
    PeerProcess peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // Without credentials there is neither a pid nor anything to pin, so both error fields carry
    // the same errno.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        peer.m_credentialsError = errno;
        peer.m_pinError = errno;
        return peer;
    }
    if (credentials.pid <= 0) {
        // The peer is not in this pid namespace.
        peer.m_credentialsError = ESRCH;
        peer.m_pinError = ESRCH;
        return peer;
    }
    peer.m_pid = credentials.pid;
    peer.m_uid = credentials.uid;

    // The kernel's pidfd names the process that connected, so this path needs no owner check.
    const int kernelPidfd = peerPidfd(socketFd);
    if (kernelPidfd >= 0) {
        peer.m_pidfd = kernelPidfd;
        return peer;
    }
    // This path opens the pidfd from the recorded pid, so the process it names is known only after
    // the owner check that follows.
    const int pidfd = pidfdOpen(peer.m_pid);
    if (pidfd < 0) {
        peer.m_pinError = errno;
        return peer;
    }
    // The pid was recorded at connect time; if that process is gone and the
    // pid went to another user's process meanwhile, this is not our peer.
    if (!procOwnedBy(peer.m_pid, peer.m_uid)) {
        ::close(pidfd);
        peer.m_pinError = ESRCH;
        return peer;
    }
    peer.m_pidfd = pidfd;
    return peer;
}

PeerProcess PeerProcess::ofPid(pid_t pid)
{
    PeerProcess peer;
    peer.m_pid = pid;
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        peer.m_pinError = errno;
        return peer;
    }
    struct stat info{};
    if (::stat(procPath(pid).c_str(), &info) != 0) {
        // ENOENT here means the process ended between pidfd_open and stat; it is reported as
        // ESRCH, like the other cases of a process that is gone.
        peer.m_pinError = errno == ENOENT ? ESRCH : errno;
        ::close(pidfd);
        return peer;
    }
    // The uid is taken from the current owner of /proc/<pid>, since a bare pid carries no
    // credentials.
    peer.m_uid = info.st_uid;
    peer.m_pidfd = pidfd;
    return peer;
}

PeerProcess PeerProcess::adopt(pid_t pid, uid_t uid, int pidfd)
{
    PeerProcess peer;
    peer.m_pid = pid;
    peer.m_uid = uid;
    // No descriptor was received, so there is nothing to close.
    if (pidfd < 0) {
        peer.m_pinError = ESRCH;
        return peer;
    }
    // The received descriptor is owned from here on, so it is closed on every refusal; pid <= 0 is
    // refused before /proc is consulted.
    if (pid <= 0 || !procOwnedBy(pid, uid)) {
        ::close(pidfd);
        peer.m_pinError = ESRCH;
        return peer;
    }
    peer.m_pidfd = pidfd;
    return peer;
}

PeerProcess::~PeerProcess()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : m_pid(other.m_pid), m_uid(other.m_uid), m_credentialsError(other.m_credentialsError),
      m_pinError(other.m_pinError), m_pidfd(std::exchange(other.m_pidfd, -1))
{
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept
{
    // Without this test, a self-move would close its own descriptor and then take it back as -1.
    if (this != &other) {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pid = other.m_pid;
        m_uid = other.m_uid;
        m_credentialsError = other.m_credentialsError;
        m_pinError = other.m_pinError;
        m_pidfd = std::exchange(other.m_pidfd, -1);
    }
    return *this;
}

bool PeerProcess::exited() const noexcept
{
    if (m_pidfd < 0)
        return true;
    // A pidfd becomes readable when its process ends.
    pollfd p{m_pidfd, POLLIN, 0};
    int ready;
    do {
        // A timeout of 0 never waits. poll returns 1 when the pidfd is readable (the process has
        // ended), and -1 for an error other than EINTR; both are non-zero, so an error also reads
        // as ended.
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

PeerProcess::Executable PeerProcess::executable() const
{
    if (exited())
        throw std::system_error(ESRCH, std::generic_category(), "the client process has ended");
    const std::string link = procPath(m_pid, "exe");

    // readlink truncates silently, so a result that fills the buffer may have been cut off. The
    // buffer doubles from 4096 up to 65536, and a link that fills even that is ENAMETOOLONG.
    std::vector<char> buffer(4096);
    ssize_t length;
    for (;;) {
        length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            const int error = errno == ENOENT ? ESRCH : errno;
            throw std::system_error(error, std::generic_category(), "readlink " + link);
        }
        if (static_cast<std::size_t>(length) < buffer.size())
            break;
        if (buffer.size() >= (1u << 16))
            throw std::system_error(ENAMETOOLONG, std::generic_category(), "readlink " + link);
        buffer.resize(buffer.size() * 2);
    }
    Executable result;
    // readlink writes no terminating NUL, so exactly length bytes are taken.
    result.path = std::string(buffer.data(), static_cast<std::size_t>(length));

    struct stat image{};
    // stat follows the exe link to the image itself, so the identity is that of the running file
    // even after its path has been renamed or removed.
    if (::stat(link.c_str(), &image) != 0) {
        const int error = errno == ENOENT ? ESRCH : errno;
        throw std::system_error(error, std::generic_category(), "stat " + link);
    }
    result.identity = FileIdentity{image.st_dev, image.st_ino};

    // Still the pinned process: the link and the file were its own.
    if (exited())
        throw std::system_error(ESRCH, std::generic_category(), "the client process has ended");
    return result;
}

} // namespace Cartivo::Platform
