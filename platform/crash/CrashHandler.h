#pragma once
// Fatal-signal handling for the service: SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT, from any thread, on an alternate signal stack.
//
// What happens on a crash (all of it async-signal-safe: no allocation, no
// locks of our own, no stdio; buffers and the writer's command line are
// prepared at install time):
//   1. the dump is built (CrashDump.h describes its layout): signal, code,
//      faulting and instruction address, registers, the return addresses
//      of the faulting thread (glibc's backtrace(), warmed up at install so
//      it loads nothing in the handler), /proc/self/maps and the stack bytes
//      from the stack pointer to the end of the stack's mapping (at most
//      StackBytesLimit). It goes into an in-memory file and into
//      <dumpFolder>/cartivo_service_<NAME>_<YYYY-MM-DD_hh-mm-ss>.dmp (UTC);
//   2. the report writer is started: a fresh process running the configured
//      command line with two arguments added, the dump path and the outcome
//      of writing it (0; else the errno of the write; else 0x80070000 plus
//      the errno when the file could not be created, as a signed number). It
//      reads the dump from its standard input and, being an ordinary process,
//      may log, symbolise and use the event log. The handler waits for it at
//      most the configured time;
//   3. the signal's default action is restored and the signal raised again,
//      so the process ends by it (a core dump where enabled, a restart by
//      systemd).
// A second thread that crashes meanwhile waits for the first to end the
// process; a fault inside the handler ends the process at once.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace Cartivo::Platform::Crash {

inline constexpr std::size_t StackBytesLimit = 256 * 1024;

struct CrashHandlerConfig {
    std::filesystem::path dumpFolder;      // Paths::dataDir() for the service
    std::string computerName;              // NetBIOS name for the file name
    // Program and leading arguments of the report writer ("/proc/self/exe"
    // re-runs this program); empty: no writer, the dump file is all.
    std::vector<std::string> writerCommand;
    std::chrono::milliseconds writerWait{std::chrono::seconds(20)};
};

// Installs the handlers for the process and an alternate stack for the
// calling thread. Calling it again replaces the configuration. Throws
// std::system_error when a handler cannot be installed and
// std::invalid_argument when a path does not fit the handler's buffers.
void installCrashHandler(const CrashHandlerConfig& config);

// Replaces the writer's command line (for example once the log file is
// known). Safe while other threads run; a crash at the same moment uses the
// old or the new command, never a mix.
void setCrashWriterCommand(std::vector<std::string> command);

// The dump file name for a computer name and a time (what the handler
// builds), for tests and for documentation.
std::string dumpFileName(const std::string& computerName, std::chrono::system_clock::time_point when);

// An alternate signal stack for the calling thread, so that even a stack
// overflow in it is reported. Every long-lived thread of the service should
// hold one for its lifetime (installCrashHandler gives the calling thread
// one that lives until the process ends).
class AlternateSignalStack {
public:
    AlternateSignalStack();  // throws std::system_error
    ~AlternateSignalStack(); // switches the alternate stack off again
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* m_memory = nullptr;
    std::size_t m_size = 0;
    bool m_installed = false;
};

} // namespace Cartivo::Platform::Crash
