#pragma once
// Who may look at another user's process. Reading /proc/<pid>/exe of a
// desktop user's process needs CAP_SYS_PTRACE, a capability that must not
// stay with a process that talks to the network. So the service splits:
//
//   - the client verifier, a small process started from the service's own
//     program before any network work, keeps CAP_SYS_PTRACE and does one
//     thing: given a pinned process (its pid, uid and pidfd) it answers with
//     the executable that process runs (path and file identity), or an
//     error number. It reads nothing else and holds no settings or sockets.
//   - the service itself then drops every capability (effective, permitted,
//     inheritable, ambient and, where it may, the bounding set).
//
// ProcessInspector is the seam: the pipe's client check asks it for a
// client's executable. The in-process form (the default) asks the kernel
// directly with this process's own rights (tests, tools, `run` by a user);
// the verifier form asks the verifier over a SOCK_SEQPACKET socketpair,
// passing the pidfd with SCM_RIGHTS so the verifier looks at exactly the
// process the service pinned at accept.

#include "platform/process/PeerProcess.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace Cartivo::Platform {

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    // What PeerProcess::executable() answers, through whatever holds the
    // right to look: throws std::system_error with the error number.
    virtual PeerProcess::Executable executableOf(const PeerProcess& process) const = 0;
};

// The process's inspector, chosen once in main (in-process unless installed).
const ProcessInspector& processInspector();
void installProcessInspector(std::unique_ptr<ProcessInspector> inspector);

// The argument that makes the service's program run as the verifier
// ("<program> --pipe-client-verifier <fd>").
inline constexpr const char* VerifierArgument = "--pipe-client-verifier";

// The verifier seen from the service: owns the socket and the child's pid.
// Destroying it closes the socket (the verifier ends on end-of-file) and
// reaps the child.
class VerifierProcess final : public ProcessInspector {
public:
    // Starts `program --pipe-client-verifier <fd>` with the capabilities this
    // process has now. Throws std::system_error when the socketpair or the
    // process cannot be made.
    static std::unique_ptr<VerifierProcess> start(const std::filesystem::path& program);
    ~VerifierProcess() override;
    VerifierProcess(const VerifierProcess&) = delete;
    VerifierProcess& operator=(const VerifierProcess&) = delete;

    pid_t pid() const noexcept { return m_pid; }
    // One exchange at a time; an answer that does not come within two seconds
    // is ETIMEDOUT, a verifier that is gone is EPIPE.
    PeerProcess::Executable executableOf(const PeerProcess& process) const override;

private:
    VerifierProcess(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    int m_fd;
    pid_t m_pid;
    mutable std::mutex m_mutex;
};

// The verifier's loop (in the child): answers requests on fd until end of
// file; returns the exit code. Keeps only CAP_SYS_PTRACE; ends when the
// service ends (parent-death signal).
int runVerifier(int fd);

// Drops every capability of the calling thread (call before any other
// thread exists): effective, permitted and inheritable sets, the ambient
// set, and every bounding-set entry this process may drop. Returns 0 or the
// errno of the step that failed; a bounding set that cannot be changed
// without CAP_SETPCAP is not a failure (permitted is empty and the unit sets
// NoNewPrivileges, so nothing can be regained).
int dropAllCapabilities();
// The effective capability mask of this process, from /proc/self/status
// (for the log and the tests); -1 when unknown.
long long effectiveCapabilities();

} // namespace Cartivo::Platform
