/*
 * Installs handlers for five fatal signals and, on a crash, writes a text dump both to an
 * in-memory file and to a dump file, starts a configured writer process that reads the dump, and
 * then ends the process by the same signal. Everything the handler touches is filled before any
 * crash: the folder, the computer name, the writer's argv, and fixed buffers for the path,
 * outcome, lines, maps, frames and registers. crashHandler claims the crash through g_handlingTid,
 * captures registers, opens both sinks, calls writeDump, records an outcome, and then calls
 * runWriter and endBySignal in that order. installWriter may swap the writer command at any time
 * through an atomic pointer, and older commands stay alive.
 */
#include "platform/crash/CrashHandler.h"

#include "platform/crash/CrashDump.h"
#include "platform/crash/Registers.h"
#include "platform/crash/SafeFormat.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace Cartivo::Platform::Crash {

namespace {

constexpr std::size_t PathCapacity = 4096;
// A /proc/self/maps longer than 1 MiB is cut off, and the dump's Maps line then announces only the
// bytes actually read.
constexpr std::size_t MapsCapacity = 1 << 20;
constexpr int MaxFrames = 128;

struct SignalRow {
    int number;
    const char* name;
};

// signalName uses this same table, so any signal number not listed here prints as SIGNAL.
constexpr std::array<SignalRow, 5> fatalSignals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"},
}};

// The writer's command line, built at install time. argv ends with two slots
// that point at the handler's dump path and outcome texts, then null.
struct WriterCommand {
    std::vector<std::string> args;
    // These point into the strings in args, so args must not change once buildWriterCommand has
    // filled this.
    std::vector<char*> argv;
};

// Everything the handler touches lives here, prepared before any crash.
FixedText<PathCapacity> g_folder; // ends with '/'
FixedText<64> g_computerName;
// The handler reads it with one atomic load, so a concurrent swap yields the old or the new
// command; null means no writer.
std::atomic<WriterCommand*> g_writer{nullptr};
std::atomic<int> g_writerWaitMs{20000};
// The kernel thread id of the thread reporting a crash, or 0 while there is none.
std::atomic<long> g_handlingTid{0};

FixedText<PathCapacity> g_dumpPath;
FixedText<32> g_outcome;
FixedText<512> g_line;
char g_maps[MapsCapacity];
void* g_frames[MaxFrames];
RegisterSet g_registers;
// Supplies zeros in place of unreadable memory; Sinks::writeTo never treats an EFAULT on this
// buffer as unreadable input.
const char g_zeros[4096] = {};

std::mutex& configMutex()
{
    static std::mutex m;
    return m;
}

// Old writer commands stay alive: a crash may be reading one right now.
std::vector<std::unique_ptr<WriterCommand>>& writerHistory()
{
    // Allocated and never freed, so no destructor runs at exit while a crashing thread may still
    // read an entry.
    static auto* history = new std::vector<std::unique_ptr<WriterCommand>>;
    return *history;
}

long currentTid()
{
    return ::syscall(SYS_gettid);
}

const char* signalName(int number)
{
    for (const auto& row : fatalSignals)
        if (row.number == number)
            return row.name;
    return "SIGNAL";
}

// Up to two destinations (the in-memory dump and the dump file); a
// destination that fails is dropped and its errno kept.
struct Sinks {
    // Index 0 is the memfd and index 1 the dump file; -1 marks a sink that is missing or dropped.
    int fd[2] = {-1, -1};
    int error[2] = {0, 0};

    void write(const void* data, std::size_t length)
    {
        for (int i = 0; i < 2; ++i)
            writeTo(i, data, length);
    }

    void writeTo(int i, const void* data, std::size_t length)
    {
        if (fd[i] < 0)
            return;
        const char* p = static_cast<const char*>(data);
        while (length > 0) {
            const ssize_t n = ::write(fd[i], p, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EFAULT && p != g_zeros) {
                    // Unreadable memory in the middle of a region: keep the
                    // announced length with zeros.
                    const std::size_t chunk = length < sizeof g_zeros ? length : sizeof g_zeros;
                    // The recursion writes from g_zeros, so it goes one level deep. For example,
                    // 10000 faulting bytes become zero chunks of 4096, 4096 and 1808 for as long
                    // as each next write still faults.
                    writeTo(i, g_zeros, chunk);
                    p += chunk;
                    length -= chunk;
                    continue;
                }
                // Any other error drops only this sink; the other sink keeps receiving the rest of
                // the dump.
                error[i] = errno;
                fd[i] = -1; // the caller still owns and closes the descriptor
                return;
            }
            p += n;
            length -= static_cast<std::size_t>(n);
        }
    }

    void line(const FixedText<512>& text) { write(text.c_str(), text.size()); }
};

void writeRegion(Sinks& sinks, std::uint64_t address, std::size_t length)
{
    // Page by page, so an unreadable page costs zeros, not the rest.
    while (length > 0) {
        // Chunks are 4096 bytes counted from address, and address need not be page aligned.
        const std::size_t chunk = length < 4096 ? length : 4096;
        for (int i = 0; i < 2; ++i) {
            if (sinks.fd[i] < 0)
                continue;
            const ssize_t n = ::write(sinks.fd[i], reinterpret_cast<const void*>(address), chunk);
            if (n == static_cast<ssize_t>(chunk))
                continue;
            if (n < 0 && errno == EFAULT) {
                sinks.writeTo(i, g_zeros, chunk);
            } else if (n >= 0) {
                // A short write hands the remainder to writeTo, which retries and zero-fills
                // faults itself.
                sinks.writeTo(i, reinterpret_cast<const void*>(address + static_cast<std::uint64_t>(n)),
                              chunk - static_cast<std::size_t>(n));
            } else {
                sinks.writeTo(i, reinterpret_cast<const void*>(address), chunk);
            }
        }
        address += chunk;
        length -= chunk;
    }
}

std::size_t readMaps()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t total = 0;
    while (total < MapsCapacity) {
        const ssize_t n = ::read(fd, g_maps + total, MapsCapacity - total);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, or any error other than EINTR, ends the read with whatever was gathered so
        // far.
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

void writeDump(Sinks& sinks, int sig, const siginfo_t* info, const CivilTime& t)
{
    // Every line reuses the 512-byte g_line; a longer line is cut short instead of overflowing.
    auto& l = g_line;
    l.clear();
    l.append(DumpMagic);
    l.append('\n');
    sinks.line(l);

    l.clear();
    l.append("Signal: ");
    l.appendDecimal(static_cast<std::uint64_t>(sig));
    l.append(' ');
    l.append(signalName(sig));
    l.append("\nSignalCode: ");
    // info may be null, and then the code and the fault address are written as 0.
    l.appendSigned(info ? info->si_code : 0);
    l.append("\nFaultAddress: ");
    l.appendHex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    l.append("\nInstructionAddress: ");
    l.appendHex(g_registers.pc);
    l.append("\nStackPointer: ");
    l.appendHex(g_registers.sp);
    l.append("\nFramePointer: ");
    l.appendHex(g_registers.fp);
    l.append("\nPid: ");
    l.appendDecimal(static_cast<std::uint64_t>(::getpid()));
    l.append("\nTid: ");
    l.appendDecimal(static_cast<std::uint64_t>(currentTid()));
    l.append("\nTime: ");
    appendCivilTime(l, t, ' ', ':');
    l.append(" UTC\n");
    sinks.line(l);

    for (std::size_t i = 0; i < g_registers.count; ++i) {
        l.clear();
        l.append("Register: ");
        l.append(g_registers.names[i]);
        l.append(' ');
        l.appendHex(g_registers.values[i]);
        l.append('\n');
        sinks.line(l);
    }

    const int frames = ::backtrace(g_frames, MaxFrames);
    for (int i = 0; i < frames; ++i) {
        l.clear();
        l.append("Backtrace: ");
        l.appendHex(reinterpret_cast<std::uintptr_t>(g_frames[i]));
        l.append('\n');
        sinks.line(l);
    }

    const std::size_t mapsLength = readMaps();
    l.clear();
    l.append("Maps: ");
    // The announced length equals the bytes written next, so a reader can skip the block exactly.
    l.appendDecimal(mapsLength);
    l.append('\n');
    sinks.line(l);
    sinks.write(g_maps, mapsLength);
    sinks.write("\n", 1);

    std::uint64_t stackStart = 0;
    std::size_t stackLength = 0;
    const std::string_view maps(g_maps, mapsLength);
    // With no readable mapping containing sp, the Stack section announces start 0 and length 0.
    if (const auto mapping = findMapping(maps, g_registers.sp); mapping && mapping->readable) {
        // Include the red zone below the stack pointer: leaf functions keep
        // their locals there.
        stackStart = g_registers.sp >= mapping->start + 128 ? g_registers.sp - 128 : mapping->start;
        // For example, sp 0x7ffd0000 in a mapping that starts at 0x7ffc0000 gives a start of
        // 0x7ffcff80. The length runs to the mapping's end, capped at StackBytesLimit.
        const std::uint64_t available = mapping->end - stackStart;
        stackLength = available < StackBytesLimit ? static_cast<std::size_t>(available) : StackBytesLimit;
    }
    l.clear();
    l.append("Stack: ");
    l.appendHex(stackStart);
    l.append(' ');
    l.appendDecimal(stackLength);
    l.append('\n');
    sinks.line(l);
    writeRegion(sinks, stackStart, stackLength);
    sinks.write("\nEnd\n", 5);
}

// Makes `from` available as descriptor `to` in the writer child (without
// close-on-exec).
void placeDescriptor(int from, int to)
{
    // The copy lands at 10 or above without close-on-exec, so it never equals `to`. dup2 with
    // equal descriptors would change nothing and leave close-on-exec set.
    const int high = ::fcntl(from, F_DUPFD, 10);
    if (high < 0)
        return;
    ::dup2(high, to);
    ::close(high);
}

void runWriter(int memfd)
{
    WriterCommand* command = g_writer.load();
    // The command needs at least the program, the two added slots and the terminating null.
    if (!command || command->argv.size() < 4)
        return;
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0)
        return;
    if (memfd >= 0)
        ::lseek(memfd, 0, SEEK_SET);
    // A raw clone with fork semantics: glibc's fork() would run atfork
    // handlers and take malloc's locks, which a crashed thread may hold.
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        // With no usable memfd, the child keeps the process's own descriptor 0.
        if (memfd >= 0)
            placeDescriptor(memfd, 0);
        placeDescriptor(done[1], 3);
        // The handler runs with every signal blocked, and execve keeps the mask, so the writer is
        // started with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(command->argv[0], command->argv.data(), environ);
        ::_exit(127);
    }
    ::close(done[1]);
    if (child > 0) {
        // The writer holds descriptor 3 until it ends: hang-up means done.
        pollfd p{done[0], POLLIN, 0};
        const int waitMs = g_writerWaitMs.load();
        // EINTR restarts the wait with the full timeout again.
        while (::poll(&p, 1, waitMs) < 0 && errno == EINTR) {
        }
        // WNOHANG reaps the writer only if it has already ended, so the handler never blocks on it
        // here.
        int status = 0;
        ::waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    }
    ::close(done[0]);
}

void endBySignal(int sig, const siginfo_t* info)
{
    // Restoring the default action first means the repeated fault or the re-sent signal ends the
    // process instead of re-entering crashHandler.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // A fault returns to the faulting instruction and happens again, now
    // with the default action; a sent signal must be sent again. It stays
    // pending until the handler returns and the mask is restored.
    if (!info || info->si_code <= 0 || sig == SIGABRT)
        ::syscall(SYS_tgkill, ::getpid(), currentTid(), sig);
}

void crashHandler(int sig, siginfo_t* info, void* ucontext)
{
    const long tid = currentTid();
    long expected = 0;
    if (!g_handlingTid.compare_exchange_strong(expected, tid)) {
        // The same thread has faulted inside its own handler, so the process ends without another
        // dump.
        if (expected == tid) {
            endBySignal(sig, info);
            return;
        }
        // Another thread is reporting its crash and will end the process.
        for (;;)
            ::pause();
    }

    // Captured first, because writeDump takes pc and sp from this interrupted context.
    captureRegisters(ucontext, g_registers);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime t = civilTimeFromEpoch(now.tv_sec);
    g_dumpPath.clear();
    g_dumpPath.append(g_folder.view());
    // g_dumpPath is rebuilt on every crash, and the writer's argv already points at it.
    appendDumpFileName(g_dumpPath, g_computerName.view(), t);

    Sinks sinks;
    const int memfd = static_cast<int>(::syscall(SYS_memfd_create, "cartivo-crash", 1u /* MFD_CLOEXEC */));
    sinks.fd[0] = memfd;
    // O_TRUNC overwrites an older dump from the same second, and O_NOFOLLOW refuses a symbolic
    // link as the final path component.
    const int dumpFd = ::open(g_dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::int64_t outcome = 0;
    if (dumpFd < 0)
        outcome = static_cast<std::int32_t>(0x80070000u + static_cast<std::uint32_t>(errno));
    sinks.fd[1] = dumpFd;

    writeDump(sinks, sig, info, t);

    if (dumpFd >= 0) {
        // fsync runs only when all writes succeeded, and any write or fsync errno then replaces 0
        // as the outcome.
        if (sinks.error[1] == 0 && ::fsync(dumpFd) != 0)
            sinks.error[1] = errno;
        ::close(dumpFd);
        if (sinks.error[1] != 0)
            outcome = sinks.error[1];
    }
    g_outcome.clear();
    // g_outcome is the writer's last argument, so it has to be set before runWriter.
    g_outcome.appendSigned(outcome);

    // A memfd that lost a write is not passed on, so the writer never reads a partial dump from
    // it.
    runWriter(sinks.error[0] == 0 ? memfd : -1);
    if (memfd >= 0)
        ::close(memfd);

    endBySignal(sig, info);
}

std::unique_ptr<WriterCommand> buildWriterCommand(std::vector<std::string> command)
{
    auto built = std::make_unique<WriterCommand>();
    built->args = std::move(command);
    for (auto& a : built->args)
        built->argv.push_back(a.data());
    // The last two slots point at handler buffers, so one command built here carries each crash's
    // path and outcome.
    built->argv.push_back(const_cast<char*>(g_dumpPath.c_str()));
    built->argv.push_back(const_cast<char*>(g_outcome.c_str()));
    built->argv.push_back(nullptr);
    return built;
}

void installWriter(std::vector<std::string> command)
{
    // The mutex only orders installers among themselves; the handler never takes it.
    std::lock_guard lock(configMutex());
    if (command.empty()) {
        g_writer.store(nullptr);
        return;
    }
    auto built = buildWriterCommand(std::move(command));
    g_writer.store(built.get());
    writerHistory().push_back(std::move(built));
}

} // namespace

void installCrashHandler(const CrashHandlerConfig& config)
{
    const std::string folder = config.dumpFolder.string();
    // This keeps room for the file name: 4096 - 128 = 3968, so a folder of 3966 or more characters
    // is rejected.
    if (folder.size() + 2 >= PathCapacity - 128)
        throw std::invalid_argument("crash dump folder path too long: " + folder);
    std::string name = config.computerName;
    // 63 characters plus the terminator fill g_computerName's 64 bytes.
    if (name.size() > 63)
        name.resize(63);
    {
        std::lock_guard lock(configMutex());
        g_folder.clear();
        g_folder.append(folder);
        // g_folder always ends with '/', so an empty folder becomes "/" alone.
        if (folder.empty() || folder.back() != '/')
            g_folder.append('/');
        g_computerName.clear();
        g_computerName.append(name);
        g_writerWaitMs.store(static_cast<int>(config.writerWait.count()));
    }
    installWriter(config.writerCommand);

    std::error_code ec;
    // Errors are ignored here; if the folder is missing, the handler reports the create failure as
    // its outcome.
    std::filesystem::create_directories(config.dumpFolder, ec);

    // backtrace() loads the unwinder on first use; do that now, not in the
    // handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // As a function-local static, only the first call creates it, for the calling thread, and it
    // is never destroyed.
    static AlternateSignalStack* mainStack = new AlternateSignalStack();
    (void)mainStack;

    struct sigaction action {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (const auto& row : fatalSignals) {
        // A failure part-way through leaves the earlier signals installed when the exception is
        // thrown.
        if (::sigaction(row.number, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), std::string("sigaction ") + row.name);
    }
}

void setCrashWriterCommand(std::vector<std::string> command)
{
    installWriter(std::move(command));
}

std::string dumpFileName(const std::string& computerName, std::chrono::system_clock::time_point when)
{
    FixedText<PathCapacity> text;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    appendDumpFileName(text, computerName, civilTimeFromEpoch(seconds));
    return std::string(text.view());
}

AlternateSignalStack::AlternateSignalStack()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // The stack is at least 64 KiB, or SIGSTKSZ if that is larger, and one extra page is mapped
    // for the guard.
    const std::size_t wanted = 64 * 1024 > SIGSTKSZ ? 64 * 1024 : static_cast<std::size_t>(SIGSTKSZ);
    // One guard page below the stack turns an overflow of the handler itself
    // into a clean fault instead of silent corruption.
    m_size = wanted + pageSize;
    m_memory = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_memory == MAP_FAILED) {
        m_memory = nullptr;
        throw std::system_error(errno, std::generic_category(), "mmap (alternate signal stack)");
    }
    ::mprotect(m_memory, pageSize, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(m_memory) + pageSize;
    stack.ss_size = wanted;
    stack.ss_flags = 0;
    // On failure the mapping is released before the throw.
    if (::sigaltstack(&stack, nullptr) != 0) {
        const int error = errno;
        ::munmap(m_memory, m_size);
        m_memory = nullptr;
        throw std::system_error(error, std::generic_category(), "sigaltstack");
    }
    m_installed = true;
}

AlternateSignalStack::~AlternateSignalStack()
{
    // The stack is disabled before unmapping, so a later signal on this thread does not run on
    // freed memory.
    if (m_installed) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
    }
    if (m_memory)
        ::munmap(m_memory, m_size);
}

} // namespace Cartivo::Platform::Crash
