// The FileSystem interface on POSIX calls. Every descriptor is opened with
// O_CLOEXEC; every *At open adds O_NOFOLLOW so a symbolic link planted where a
// file or folder is expected is refused, not followed.

#include "platform/fs/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Cartivo::Platform::Fs {

namespace {

[[noreturn]] void fail(const char* what, int error = errno)
{
    // generic_category makes the code compare equal to the matching std::errc value, and what
    // becomes part of the exception's message.
    throw std::system_error(error, std::generic_category(), what);
}

int openFlags(OpenFor how)
{
    switch (how) {
    case OpenFor::Read:
        return O_RDONLY;
    case OpenFor::ReadAppendCreate:
        return O_RDWR | O_APPEND | O_CREAT;
    case OpenFor::CreateExclusive:
        return O_WRONLY | O_CREAT | O_EXCL;
    case OpenFor::WriteCreate:
        return O_WRONLY | O_CREAT;
    }
    // Reached only for a value outside the enumerators, which then opens read-only.
    return O_RDONLY;
}

FileType typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::SymbolicLink;
    return FileType::Other;
}

FileInfo infoOf(const struct stat& st)
{
    FileInfo info;
    info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.type = typeOf(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Only the 0777 bits are kept; setuid, setgid and sticky bits are dropped.
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
    return info;
}

void checkName(const std::string& name)
{
    // Anything that is not a single entry of the folder fails with EINVAL before any system call:
    // empty, ".", ".." or a name containing '/'.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        fail("invalid path component", EINVAL);
}

class PosixFileSystem final : public FileSystem {
public:
    Descriptor openDirectory(const std::string& path) override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail("open directory");
        return Descriptor(fd);
    }

    Descriptor openDirectoryAt(int dir, const std::string& name) override
    {
        checkName(name);
        // O_NOFOLLOW makes a symbolic link at name fail instead of opening its target, and
        // O_DIRECTORY makes a non-folder fail.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            fail("open directory");
        return Descriptor(fd);
    }

    void makeDirectoryAt(int dir, const std::string& name, std::uint32_t permissions) override
    {
        checkName(name);
        if (::mkdirat(dir, name.c_str(), static_cast<mode_t>(permissions)) != 0)
            fail("create directory");
    }

    void makeDirectories(const std::string& path, std::uint32_t permissions) override
    {
        std::error_code error;
        // create_directories also succeeds when the folder already exists. permissions is applied
        // afterwards to the last folder only; parents keep the default mode less the umask.
        std::filesystem::create_directories(path, error);
        if (error)
            throw std::system_error(error, "create directories");
        ::chmod(path.c_str(), static_cast<mode_t>(permissions));
    }

    Descriptor openFileAt(int dir, const std::string& name, OpenFor how, std::uint32_t permissions) override
    {
        checkName(name);
        // The mode only matters when O_CREAT creates a new file; an existing file keeps its mode.
        const int fd = ::openat(dir, name.c_str(), openFlags(how) | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(permissions));
        if (fd < 0)
            fail("open file");
        return Descriptor(fd);
    }

    Descriptor openFile(const std::string& path, OpenFor how, std::uint32_t permissions) override
    {
        const int fd = ::open(path.c_str(), openFlags(how) | O_CLOEXEC, static_cast<mode_t>(permissions));
        if (fd < 0)
            fail("open file");
        return Descriptor(fd);
    }

    std::optional<FileInfo> statAt(int dir, const std::string& name) override
    {
        checkName(name);
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes the link itself, so a link reports FileType::SymbolicLink.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only a missing entry yields nullopt; every other error, such as EACCES or ENOTDIR,
            // throws.
            if (errno == ENOENT)
                return std::nullopt;
            fail("stat");
        }
        return infoOf(st);
    }

    std::optional<FileInfo> statPath(const std::string& path) override
    {
        struct stat st {};
        // stat follows links, so a dangling link reads as missing rather than as a link.
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            fail("stat");
        }
        return infoOf(st);
    }

    FileInfo statOf(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            fail("stat");
        return infoOf(st);
    }

    std::size_t read(int fd, std::span<char> buffer) override
    {
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got >= 0)
                return static_cast<std::size_t>(got);
            // EINTR retries the read, and a return of 0 is passed back as end of file.
            if (errno != EINTR)
                fail("read");
        }
    }

    std::size_t readAt(int fd, std::span<char> buffer, std::uint64_t offset) override
    {
        for (;;) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                fail("read");
        }
    }

    void writeAll(int fd, std::span<const char> bytes) override
    {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd, bytes.data(), bytes.size());
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                fail("write");
            }
            // A zero-byte write would loop forever, so it is turned into EIO.
            if (put == 0)
                fail("write", EIO);
            // A short write leaves the rest of the span for the next round. After a throw, the
            // bytes already written stay in the file.
            bytes = bytes.subspan(static_cast<std::size_t>(put));
        }
    }

    std::uint64_t seekEnd(int fd) override
    {
        const off_t at = ::lseek(fd, 0, SEEK_END);
        if (at < 0)
            fail("seek");
        return static_cast<std::uint64_t>(at);
    }

    void truncate(int fd, std::uint64_t size) override
    {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            fail("truncate");
    }

    void setPermissions(int fd, std::uint32_t permissions) override
    {
        if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0)
            fail("chmod");
    }

    void lockExclusive(int fd) override
    {
        // Waits without a limit; an interrupting signal just restarts the wait.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                fail("lock");
        }
    }

    void syncData(int fd) override
    {
        if (::fdatasync(fd) != 0)
            fail("fdatasync");
    }

    void sync(int fd) override
    {
        if (::fsync(fd) != 0)
            fail("fsync");
    }

    void renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override
    {
        checkName(from);
        checkName(to);
        // With replace the flags are 0, which gives plain renameat behaviour.
        const unsigned flags = replace ? 0u : RENAME_NOREPLACE;
        if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), flags) == 0)
            return;
        // Without replace, EINVAL is taken to mean the file system lacks RENAME_NOREPLACE; every
        // other failure throws.
        if (errno != EINVAL || replace)
            fail("rename");
        // A file system without RENAME_NOREPLACE: a hard link refuses an
        // existing target just the same, then the old name goes.
        if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0)
            fail("rename");
        // If unlinkat fails, the file stays reachable under both names and the error is thrown.
        if (::unlinkat(fromDir, from.c_str(), 0) != 0)
            fail("rename");
    }

    void removeAt(int dir, const std::string& name) override
    {
        checkName(name);
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            fail("remove");
    }
};

} // namespace

void Descriptor::reset() noexcept
{
    // Marking the descriptor -1 makes a second reset, or the destructor after reset, do nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileSystem& fileSystem()
{
    // One instance for the process, created on first use; the static is initialised once, even
    // across threads.
    static PosixFileSystem fs;
    return fs;
}

namespace {

// The signal that ends a lock wait at its limit: a timer aimed at the
// waiting thread alone interrupts its flock (the handler does nothing and
// is installed without SA_RESTART).
int lockWaitSignal()
{
    // The handler is installed once, on the first call. Without SA_RESTART, a flock blocked in
    // this thread returns EINTR when the signal arrives.
    static const int signal = [] {
        const int number = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

} // namespace

bool lockExclusiveWithin(int fd, std::chrono::milliseconds limit)
{
    // A free lock is taken at once with no timer. Any error other than EWOULDBLOCK returns false,
    // with errno as flock left it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    // Waiting in the kernel keeps the waiters' turns fair; a timer ends the
    // wait. (Polling instead lets a busy writer starve the others.)
    const int signal = lockWaitSignal();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t previous;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &previous);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    // SIGEV_THREAD_ID sends the timer's signal to this thread only, so other threads' system calls
    // are not interrupted.
    event._sigev_un._tid = static_cast<pid_t>(::gettid());
    timer_t timer{};
    // errno is saved across pthread_sigmask so the caller sees why timer_create failed.
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = error;
        return false;
    }
    // A separate deadline is needed because the timer keeps firing every period. A 2000 ms limit
    // gives it_value of 2 s and 0 ns.
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(limit - seconds).count());
    // An all-zero it_value would leave the timer disarmed, so a zero limit gets a 1 ns expiry and
    // the wait ends almost at once.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    // Another signal may interrupt the wait too: a period re-arms it for
    // the rest of the limit.
    when.it_interval.tv_nsec = 50'000'000;
    ::timer_settime(timer, 0, &when, nullptr);
    bool locked = false;
    int error = 0;
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) {
            locked = true;
            break;
        }
        error = errno;
        if (error != EINTR)
            break;
        // Each EINTR before the deadline, whether from the timer's period or another signal, goes
        // back to waiting. At or past the deadline the result becomes EWOULDBLOCK.
        if (std::chrono::steady_clock::now() >= end) {
            error = EWOULDBLOCK;
            break;
        }
    }
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // errno is set last, after timer_delete and pthread_sigmask, so it reports the lock result and
    // not those calls.
    errno = error;
    return locked;
}

} // namespace Cartivo::Platform::Fs
