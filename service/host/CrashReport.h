#pragma once
// Crash reports of the service. The fatal-signal handler (platform/crash)
// writes the dump into the data folder and starts this same program again as
// the report writer ("CartivoService --crash-report [--log-file PATH]
// [--log-level N] DUMP OUTCOME", the dump on standard input). The writer is
// an ordinary process, so it may use the log file and the event log that the
// crashed process could not safely use any more; it logs:
//   "Wrote crash dump to file <path> (error 0)" or
//   "Failed to write crash dump to file <path> (error <outcome>)";
//   "An unhandled exception occured in the Cartivo Client Service: " with the
//   description of the signal, "\nError code " and the signal number,
//   "\nAddress " and the instruction address, "\nFlags " and the signal code;
//   the frame-pointer chain ("Fault Occurred at ..." then "<n> called from
//   <address>" lines) when the frame pointer is set;
//   one line per frame of the symbolised stack trace.
// All are errors, so they also reach the event log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Platform::Crash {
struct CrashDump;
}

namespace Cartivo::Service {

inline constexpr std::string_view CrashReportArgument = "--crash-report";

// Installs the fatal-signal handler for the service: dumps into
// Paths::dataDir(), named after the computer's NetBIOS name, the writer being
// this program. Failures are logged; the service runs on without it.
void installServiceCrashHandler();
// Tells the writer which log file and level the service uses (after the log
// was configured).
void updateCrashWriterLog(const std::string& logFile, int level);

// The description of a signal for the report line: SIGSEGV "access
// violation.", SIGBUS with BUS_ADRALN "datatype misalignment.", SIGFPE with
// FPE_FLTDIV or FPE_INTDIV "floating-point divide by zero.", else "unknown
// exception.".
std::string_view crashDescription(int signalNumber, int signalCode);

// The error texts the writer logs for a dump, in order (pure; the
// symbolised trace is left out when symbolise is false).
std::vector<std::string> crashReportLines(const Platform::Crash::CrashDump& dump, const std::string& dumpPath,
                                          std::int64_t outcome, bool symbolise = true);

// What the writer is told: [--log-file PATH] [--log-level N] DUMP OUTCOME.
// A level or outcome that is not a number leaves its default (1, 0).
struct CrashWriterArguments {
    std::string logFile;
    int level = 1;
    std::string dumpPath;
    std::int64_t outcome = 0;
};
// nullopt unless exactly DUMP and OUTCOME remain besides the options.
std::optional<CrashWriterArguments> parseCrashWriterArguments(const std::vector<std::string>& args);

// The writer's entry: args are the words after CrashReportArgument. Returns
// the exit code.
int runCrashReportWriter(const std::vector<std::string>& args);

} // namespace Cartivo::Service
