#pragma once
// The process at the other end of a connected local socket, pinned when the
// connection is accepted so that a later look at it (its executable) cannot be
// answered by another process that was given the same pid after the first one
// ended.
//
// Pinning uses a pidfd: the kernel's own pidfd of the socket peer
// (SO_PEERPIDFD, Linux 6.5 and later) where there is one, otherwise
// pidfd_open() on the pid from SO_PEERCRED followed by a check that /proc/<pid>
// still belongs to the peer's user. A pid cannot be handed to another process
// while a pidfd's process has not been reaped, so reading /proc/<pid>/exe and
// then seeing that the pinned process is still there proves that the link
// belonged to it.
//
// What this cannot tell: which code runs inside that executable (a program
// can be started with a preloaded library, or exec() another image after
// connecting). The executable path is what the process runs now.
//
// Ownership: a PeerProcess owns its pidfd and closes it on destruction.

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace Cartivo::Platform {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class PeerProcess {
public:
    // Reads the peer's credentials (SO_PEERCRED) of a connected local socket
    // and pins its process. Never throws: failures are kept as error numbers
    // (credentialsError, pinError) for the caller to report.
    static PeerProcess ofSocketPeer(int socketFd);
    // Pins an arbitrary process by pid, for tools and tests; the uid check is
    // made against the process's current owner.
    static PeerProcess ofPid(pid_t pid);
    // Takes ownership of a pidfd received from another process (the client
    // verifier) that says it pins pid of uid; pinError is ESRCH when the pid
    // is no longer that user's.
    static PeerProcess adopt(pid_t pid, uid_t uid, int pidfd);

    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The peer as the kernel recorded it at connect time (-1 when unknown).
    pid_t pid() const noexcept { return m_pid; }
    uid_t uid() const noexcept { return m_uid; }
    // errno of reading the credentials; 0 when the pid is known.
    int credentialsError() const noexcept { return m_credentialsError; }
    // errno of pinning the process (ESRCH: it was gone, or its pid now
    // belongs to another user); 0 when pinned.
    int pinError() const noexcept { return m_pinError; }
    bool pinned() const noexcept { return m_pidfd >= 0; }
    // The pidfd (owned by this object; -1 when nothing is pinned).
    int pidfd() const noexcept { return m_pidfd; }
    // Whether the pinned process has ended (also true when nothing is pinned).
    bool exited() const noexcept;

    struct Executable {
        std::filesystem::path path; // the target of /proc/<pid>/exe, as the kernel gives it
        FileIdentity identity;      // the file the process actually runs
    };
    // The executable the pinned process runs. Throws std::system_error: ESRCH
    // when nothing is pinned or the process ended before or while the link
    // was read; EACCES when this process may not inspect it (another user's
    // process without CAP_SYS_PTRACE); other numbers from readlink/stat.
    Executable executable() const;

private:
    pid_t m_pid = -1;
    uid_t m_uid = static_cast<uid_t>(-1);
    int m_credentialsError = 0;
    int m_pinError = 0;
    int m_pidfd = -1;
};

} // namespace Cartivo::Platform
