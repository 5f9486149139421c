/*
 * Builds the command that starts this program again as the crash report writer, hands it to the
 * platform crash handler, and implements that writer. The writer reads the dump from standard
 * input or, when that is empty, from the dump file, parses it, and logs each report text as an
 * error. The handler is first installed with no log file and level 1; updateCrashWriterLog
 * replaces that command once the service's log is configured. crashReportLines and
 * crashDescription only build text, so the report can be checked apart from the writer.
 */
#include "service/host/CrashReport.h"

#include "common/log/Log.h"
#include "common/settings/LogRotationSettings.h"
#include "platform/crash/CrashDump.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/Symbolizer.h"
#include "platform/identity/Identity.h"
#include "platform/paths/Paths.h"

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace Cartivo::Service {

namespace {

// Cap on the dump read: 64 << 20 is 67,108,864 bytes. readAll checks it before each chunk, so the
// data may pass it by less than one 65,536-byte chunk.
constexpr std::size_t MaxDumpSize = 64u << 20;

struct CrashDescriptionRow {
    int signalNumber;
    int signalCode; // 0: any code
    std::string_view text;
};

constexpr std::array<CrashDescriptionRow, 4> crashDescriptions{{
    {SIGSEGV, 0, "access violation."},
    {SIGBUS, BUS_ADRALN, "datatype misalignment."},
    {SIGFPE, FPE_FLTDIV, "floating-point divide by zero."},
    {SIGFPE, FPE_INTDIV, "floating-point divide by zero."},
}};

std::string hex(std::uint64_t value)
{
    char buffer[24];
    // The buffer holds "0x", at most 16 hex digits of a 64-bit value and the terminator, which is
    // 19 bytes.
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// The writer's argv is the executable link and CrashReportArgument, then --log-file only when a
// log file is known, then always --log-level. parseCrashWriterArguments accepts these options in
// any position and treats the other words as DUMP and OUTCOME.
std::vector<std::string> writerCommand(const std::string& logFile, int level)
{
    std::vector<std::string> command{Platform::Paths::selfExecutableLink().string(), std::string(CrashReportArgument)};
    if (!logFile.empty()) {
        command.push_back("--log-file");
        command.push_back(logFile);
    }
    command.push_back("--log-level");
    command.push_back(std::to_string(level));
    return command;
}

std::string readAll(std::istream& in)
{
    std::string data;
    char buffer[65536];
    // Reads in 64 KiB chunks until the stream fails or ends. gcount keeps the bytes of a short
    // last read, so a 70,000-byte dump arrives as 65,536 plus 4,464.
    while (in && data.size() < MaxDumpSize) {
        in.read(buffer, sizeof buffer);
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return data;
}

} // namespace

void installServiceCrashHandler()
{
    try {
        Platform::Crash::CrashHandlerConfig config;
        config.dumpFolder = Platform::Paths::dataDir();
        config.computerName = Platform::Identity::computerName();
        // There is no log file yet and the level is 1, because the service's log is not configured
        // this early; updateCrashWriterLog supplies both later.
        config.writerCommand = writerCommand({}, 1);
        Platform::Crash::installCrashHandler(config);
    } catch (const std::exception& e) {
        LogError(std::string("Failed to install the crash handler: ") + e.what());
    }
}

void updateCrashWriterLog(const std::string& logFile, int level)
{
    Platform::Crash::setCrashWriterCommand(writerCommand(logFile, level));
}

std::string_view crashDescription(int signalNumber, int signalCode)
{
    // The first match wins, and a row code of 0 matches every code. SIGSEGV with any code gives
    // "access violation.", while SIGBUS with a code other than BUS_ADRALN finds no row and gets
    // the fallback.
    for (const auto& row : crashDescriptions)
        if (row.signalNumber == signalNumber && (row.signalCode == 0 || row.signalCode == signalCode))
            return row.text;
    return "unknown exception.";
}

std::vector<std::string> crashReportLines(const Platform::Crash::CrashDump& dump, const std::string& dumpPath,
                                          std::int64_t outcome, bool symbolise)
{
    std::vector<std::string> lines;
    lines.push_back(std::string(outcome == 0 ? "Wrote crash dump to file " : "Failed to write crash dump to file ") +
                    dumpPath + " (error " + std::to_string(outcome) + ")");
    lines.push_back("An unhandled exception occured in the Cartivo Client Service: " +
                    std::string(crashDescription(dump.signal, dump.signalCode)) + "\nError code " +
                    std::to_string(dump.signal) + "\nAddress " + hex(dump.instructionAddress) + "\nFlags " +
                    std::to_string(dump.signalCode));
    // The frame-pointer chain is added only when the dump has a frame pointer. The fault address
    // is added in brackets only when it differs from the instruction address.
    if (dump.framePointer != 0) {
        std::string chain = "Fault Occurred at " + hex(dump.instructionAddress);
        if (dump.faultAddress != dump.instructionAddress)
            chain += " (accessing " + hex(dump.faultAddress) + ")";
        const auto links = Platform::Crash::walkFrameChain(dump, 100);
        for (std::size_t i = 0; i < links.size(); ++i)
            chain += "\n" + std::to_string(i) + " called from " + hex(links[i].returnAddress);
        lines.push_back(chain);
    }
    if (symbolise) {
        // The innermost frames are the signal handler's own; the trace of
        // interest starts at the interrupted instruction.
        std::size_t first = 0;
        // Example: backtrace {h1, h2, ip, r1} gives first 2 and lines for ip and r1. When ip is
        // not in the trace, first stays 0, the instruction address gets a line of its own, and
        // every entry follows as a return address.
        for (std::size_t i = 0; i < dump.backtrace.size(); ++i) {
            if (dump.backtrace[i] == dump.instructionAddress) {
                first = i;
                break;
            }
        }
        Platform::Crash::Symbolizer symbolizer(dump.maps);
        // The empty check comes first, so backtrace[first] is never read from an empty trace.
        if (dump.backtrace.empty() || dump.backtrace[first] != dump.instructionAddress)
            lines.push_back(symbolizer.describe(dump.instructionAddress, false));
        for (std::size_t i = first; i < dump.backtrace.size(); ++i) {
            const bool isReturn = dump.backtrace[i] != dump.instructionAddress;
            lines.push_back(symbolizer.describe(dump.backtrace[i], isReturn));
        }
    }
    return lines;
}

std::optional<CrashWriterArguments> parseCrashWriterArguments(const std::vector<std::string>& args)
{
    CrashWriterArguments parsed;
    std::vector<std::string> positional;
    // An option takes the next word only when there is one; a trailing --log-file or --log-level
    // is kept as a positional word.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--log-file" && i + 1 < args.size()) {
            parsed.logFile = args[++i];
        } else if (args[i] == "--log-level" && i + 1 < args.size()) {
            const auto& text = args[++i];
            // from_chars leaves level untouched when the text does not start with a number, so it
            // stays 1.
            std::from_chars(text.data(), text.data() + text.size(), parsed.level);
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2)
        return std::nullopt;
    parsed.dumpPath = positional[0];
    std::from_chars(positional[1].data(), positional[1].data() + positional[1].size(), parsed.outcome);
    return parsed;
}

int runCrashReportWriter(const std::vector<std::string>& args)
{
    const auto parsed = parseCrashWriterArguments(args);
    // Exit codes are 2 for bad arguments, 1 when the dump cannot be parsed, and 0 once the report
    // was logged.
    if (!parsed) {
        std::cerr << "usage: CartivoService " << CrashReportArgument
                  << " [--log-file PATH] [--log-level N] DUMP OUTCOME\n";
        return 2;
    }
    const std::string& logFile = parsed->logFile;
    const int level = parsed->level;
    const std::string& dumpPath = parsed->dumpPath;
    const std::int64_t outcome = parsed->outcome;

    Logger::setThreadComponent("crash");
    // The service's own file, rotated by the same settings as the service
    // rotates it.
    ConfigureFileLog(logFile, readLogRotationSettings().logFile);
    SetLevel(level);

    // Standard input is tried first. The dump is read from the file named by DUMP only when
    // standard input yields no bytes.
    std::string data = readAll(std::cin);
    if (data.empty()) {
        std::ifstream file(dumpPath, std::ios::binary);
        data = readAll(file);
    }
    std::string error;
    auto dump = Platform::Crash::parseCrashDump(data, &error);
    // Even an unreadable dump logs the outcome line, so the log still says where the dump went and
    // whether it was written.
    if (!dump) {
        LogError(std::string(outcome == 0 ? "Wrote crash dump to file " : "Failed to write crash dump to file ") +
                 dumpPath + " (error " + std::to_string(outcome) + ")");
        LogError("The crash report could not be read: " + error);
        return 1;
    }
    // symbolise takes its default, true. LogErrorLines is used because the report texts contain
    // line breaks.
    for (const auto& line : crashReportLines(*dump, dumpPath, outcome))
        LogErrorLines(line);
    return 0;
}

} // namespace Cartivo::Service
