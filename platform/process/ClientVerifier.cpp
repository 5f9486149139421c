/*
 * Finds the executable of a connected client process, either in-process or through a helper
 * process that keeps no capability but CAP_SYS_PTRACE. processInspector() hands out whichever
 * ProcessInspector is installed and creates a direct one on first use. VerifierProcess::start
 * forks and execs the helper with its end of a SEQPACKET socket pair as fd 3. executableOf sends
 * one Request with the client's pidfd and reads back one AnswerHead plus path, holding a mutex so
 * each request meets its own answer. runVerifier serves the helper's side until the service closes
 * its end, and dropAllCapabilities and effectiveCapabilities shed and read this process's
 * capabilities.
 */
#include "platform/process/ClientVerifier.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace {

class DirectInspector final : public ProcessInspector {
public:
    PeerProcess::Executable executableOf(const PeerProcess& process) const override { return process.executable(); }
};

std::mutex inspectorMutex;
// A function-local static, so the holder is built on first use whatever the order of static
// initialisation.
std::unique_ptr<ProcessInspector>& installedInspector()
{
    static std::unique_ptr<ProcessInspector> inspector;
    return inspector;
}

// The wire form. Request: pid and uid, the pidfd as SCM_RIGHTS. Answer: an
// error number (0: found), the file's device and inode, then the path.
struct Request {
    std::int32_t pid;
    std::uint32_t uid;
};
struct AnswerHead {
    std::int32_t error;
    std::uint32_t pathLength;
    std::uint64_t device;
    std::uint64_t inode;
};
// The receive buffer is sized for a head plus this many bytes, so any accepted answer fits in one
// recv().
constexpr std::size_t kMaxPath = 1u << 16;
constexpr int kAnswerTimeoutMs = 2000;

[[noreturn]] void fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Retries only on EINTR and leaves errno from the final attempt for the caller.
ssize_t retrying(const auto& call)
{
    ssize_t n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    return n;
}

bool capget(__user_cap_data_struct (&data)[2])
{
    // Version 3 uses two 32-bit data words (capabilities 0 to 31 and 32 to 63), and pid 0 names
    // the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool capset(const __user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Keeps only the capabilities in keep (by number) that this thread has.
int keepOnly(std::initializer_list<int> keep)
{
    __user_cap_data_struct data[2]{};
    if (!capget(data))
        return errno;
    __user_cap_data_struct wanted[2]{};
    for (const int cap : keep) {
        // For example, CAP_SYS_PTRACE is 19, which is word 0 with bit 1 << 19.
        const std::uint32_t bit = 1u << (cap % 32);
        wanted[cap / 32].permitted = data[cap / 32].permitted & bit;
        // The bit is taken from the permitted set, so a capability the thread lacks stays off in
        // both sets, and the inheritable set stays empty.
        wanted[cap / 32].effective = data[cap / 32].permitted & bit;
    }
    // EINVAL means the kernel has no ambient set, so there is nothing to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    // Setting only the wanted bits drops every other capability from the permitted and effective
    // sets.
    if (!capset(wanted))
        return errno;
    return 0;
}

// Without an executable, device, inode and path length stay 0, so only the error reaches the
// service.
void answer(int fd, int error, const PeerProcess::Executable* executable)
{
    AnswerHead head{};
    head.error = error;
    std::string path;
    if (executable) {
        path = executable->path.native();
        if (path.size() > kMaxPath) {
            path.clear();
            // An oversized path is sent as an error, because the service's buffer cannot hold it.
            head.error = ENAMETOOLONG;
        }
        head.device = executable->identity.device;
        head.inode = executable->identity.inode;
    }
    head.pathLength = static_cast<std::uint32_t>(path.size());
    std::vector<char> message(sizeof head + path.size());
    std::memcpy(message.data(), &head, sizeof head);
    std::memcpy(message.data() + sizeof head, path.data(), path.size());
    // Head and path go in one send so they arrive as one SEQPACKET message, and MSG_NOSIGNAL
    // avoids SIGPIPE when the service has gone.
    retrying([&] { return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL); });
}

} // namespace

const ProcessInspector& processInspector()
{
    std::lock_guard lock(inspectorMutex);
    auto& inspector = installedInspector();
    // Installed lazily under the lock; the reference returned stays valid until
    // installProcessInspector replaces the inspector.
    if (!inspector)
        inspector = std::make_unique<DirectInspector>();
    return *inspector;
}

void installProcessInspector(std::unique_ptr<ProcessInspector> inspector)
{
    std::lock_guard lock(inspectorMutex);
    installedInspector() = std::move(inspector);
}

std::unique_ptr<VerifierProcess> VerifierProcess::start(const std::filesystem::path& program)
{
    int fds[2];
    // SOCK_CLOEXEC keeps both ends out of the exec; only the dup2 copy, which has no close-on-exec
    // flag, reaches the helper.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        fail(errno, "socketpair");
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls until exec.
    const std::string programText = program.string();
    const std::string fdText = "3";
    const char* argv[] = {programText.c_str(), VerifierArgument, fdText.c_str(), nullptr};
    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        fail(error, "fork");
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // A different parent means the service ended between fork and prctl, and the death signal
        // would then never come.
        if (::getppid() != parent)
            ::_exit(1);
        // The child's end becomes fd 3 (without close-on-exec); nothing else
        // of the service crosses the exec.
        if (::dup2(fds[1], 3) < 0)
            ::_exit(1);
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Closing the child's end here lets the service see end of stream once the helper exits.
    return std::unique_ptr<VerifierProcess>(new VerifierProcess(fds[0], pid));
}

VerifierProcess::~VerifierProcess()
{
    ::close(m_fd);
    int status = 0;
    // The socket is closed first so the helper's recvmsg() returns 0 and it exits; waiting before
    // closing would block for good.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

PeerProcess::Executable VerifierProcess::executableOf(const PeerProcess& process) const
{
    // The helper needs the pidfd so it is answering about the same process that connected.
    if (process.pidfd() < 0)
        fail(ESRCH, "the client process is not pinned");
    // The lock spans send, poll and receive, so concurrent callers cannot take each other's
    // answers.
    std::lock_guard lock(m_mutex);

    Request request{process.pid(), process.uid()};
    iovec io{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&message);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    const int pidfd = process.pidfd();
    std::memcpy(CMSG_DATA(cm), &pidfd, sizeof pidfd);
    if (retrying([&] { return ::sendmsg(m_fd, &message, MSG_NOSIGNAL); }) < 0)
        fail(errno == ECONNRESET ? EPIPE : errno, "the client verifier cannot be asked");

    pollfd p{m_fd, POLLIN, 0};
    const int ready = static_cast<int>(retrying([&] { return ::poll(&p, 1, kAnswerTimeoutMs); }));
    // The helper has 2000 ms to answer, after which the caller gets ETIMEDOUT.
    if (ready == 0)
        fail(ETIMEDOUT, "the client verifier did not answer");
    std::vector<char> buffer(sizeof(AnswerHead) + kMaxPath);
    const ssize_t n = retrying([&] { return ::recv(m_fd, buffer.data(), buffer.size(), 0); });
    if (n < 0)
        fail(errno, "the client verifier's answer cannot be read");
    AnswerHead head{};
    // A short read, including 0 bytes at end of stream, means the helper has ended.
    if (static_cast<std::size_t>(n) < sizeof head)
        fail(EPIPE, "the client verifier has ended");
    std::memcpy(&head, buffer.data(), sizeof head);
    // The path length must account for exactly the bytes after the head.
    if (head.pathLength != static_cast<std::size_t>(n) - sizeof head)
        fail(EPROTO, "the client verifier's answer is malformed");
    // The helper's errno is passed on as the error code of the exception.
    if (head.error != 0)
        fail(head.error, "the client verifier cannot inspect the process");
    PeerProcess::Executable result;
    result.path = std::string(buffer.data() + sizeof head, head.pathLength);
    result.identity = FileIdentity{static_cast<dev_t>(head.device), static_cast<ino_t>(head.inode)};
    return result;
}

int runVerifier(int fd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // A parent id of 1 means the service was already gone before the death signal was armed.
    if (::getppid() == 1)
        return 1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // From here on the helper holds CAP_SYS_PTRACE only.
    if (keepOnly({CAP_SYS_PTRACE}) != 0)
        return 1;
    for (;;) {
        Request request{};
        iovec io{&request, sizeof request};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks any received pidfd close-on-exec as soon as it arrives.
        const ssize_t n = retrying([&] { return ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC); });
        if (n <= 0)
            return n == 0 ? 0 : 1; // the service has ended
        int pidfd = -1;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&message); cm; cm = CMSG_NXTHDR(&message, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(sizeof(int)))
                std::memcpy(&pidfd, CMSG_DATA(cm), sizeof pidfd);
        // A request of the wrong size, or one whose control data was cut short, is refused with
        // EPROTO, and the helper keeps serving.
        if (static_cast<std::size_t>(n) != sizeof request || (message.msg_flags & MSG_CTRUNC)) {
            // The received pidfd is closed here because nothing else takes ownership of it on this
            // path.
            if (pidfd >= 0)
                ::close(pidfd);
            answer(fd, EPROTO, nullptr);
            continue;
        }
        // adopt takes the pidfd and checks that the pid is still that user's.
        const PeerProcess process = PeerProcess::adopt(request.pid, request.uid, pidfd);
        if (!process.pinned()) {
            answer(fd, process.pinError(), nullptr);
            continue;
        }
        try {
            const auto executable = process.executable();
            answer(fd, 0, &executable);
        } catch (const std::system_error& e) {
            // The exception's error code goes back to the service, and any other exception is
            // reported as EIO.
            answer(fd, e.code().value(), nullptr);
        } catch (const std::exception&) {
            answer(fd, EIO, nullptr);
        }
    }
}

int dropAllCapabilities()
{
    // The bounding set is cleared one capability at a time, and only capabilities still in it are
    // dropped.
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1)
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0); // EPERM without CAP_SETPCAP: see the header
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    // All-zero data empties the permitted, effective and inheritable sets.
    const __user_cap_data_struct none[2]{};
    if (!capset(none))
        return errno;
    return 0;
}

long long effectiveCapabilities()
{
    // Returns the CapEff bitmask parsed as hexadecimal, or -1 when the file, the line or the
    // number cannot be read.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0) {
            try {
                // std::stoll skips the tab after "CapEff:", so for example
                // "CapEff:\t0000000000000000" gives 0.
                return std::stoll(line.substr(7), nullptr, 16);
            } catch (const std::exception&) {
                return -1;
            }
        }
    return -1;
}

} // namespace Cartivo::Platform
