/*
 * Reads the program's first argument as a Command and dispatches it: the service host under the
 * service manager or in the foreground, install and uninstall, sending a user control code over
 * the control socket, printing status, configuration or usage, and the hidden crash-report and
 * verifier modes. Status and configuration both read the status file and treat the service as
 * running only when its pid is alive and its state is not Stopped. Each command returns the
 * process exit code, and 2 marks a bad argument.
 */
#include "service/host/CommandLine.h"

#include "service/host/CrashReport.h"
#include "service/host/Installer.h"
#include "service/host/ServiceHost.h"

#include "common/settings/ConfigOrigin.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/process/ClientVerifier.h"
#include "platform/servicehost/ControlChannel.h"
#include "platform/servicehost/ServiceStatus.h"
#include "platform/text/AsciiText.h"

#include <array>
#include <charconv>
#include <iostream>

namespace Cartivo::Service {

namespace {

struct CommandRow {
    std::string_view word;
    Command command;
};

// Rows are searched in order and the first match wins; the crash-report and verifier words come
// from their own headers and are left out of the usage text.
constexpr std::array<CommandRow, 10> commands{{
    {"install", Command::Install},
    {"uninstall", Command::Uninstall},
    {"run", Command::Run},
    {"control", Command::Control},
    {"status", Command::Status},
    {"config", Command::Config},
    {"help", Command::Help},
    {"--help", Command::Help},
    {CrashReportArgument, Command::CrashReport},
    {Platform::VerifierArgument, Command::Verifier},
}};

// The hidden verifier runs on the descriptor its parent handed it.
int runVerifierCommand(const std::vector<std::string>& args)
{
    int fd = -1;
    const std::string text = args.size() > 1 ? args[1] : std::string();
    // The argument after the word must be only decimal digits forming a non-negative int: a
    // missing argument, "12x" (ptr stops short) or "-5" (fd < 0) returns 2 and the verifier never
    // runs.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || fd < 0)
        return 2;
    return Platform::runVerifier(fd);
}

int printConfiguration()
{
    // While the service runs, the intervals it uses (the cloud's, after its
    // floors) are shown under the settings they replace.
    ConfigOverrides inUse;
    const auto contents = Platform::readStatusFile(Platform::statusFilePath());
    // A status file left by a dead process, or a Stopped state, leaves inUse empty, so no settings
    // in use are read.
    if (contents && Platform::processExists(contents->pid) &&
        contents->status.currentState != Platform::ServiceState::Stopped)
        inUse = readSettingsInUse();
    for (const auto& line : configurationReport(inUse))
        std::cout << line << '\n';
    std::cout.flush();
    return 0;
}

} // namespace

Command parseCommand(const std::vector<std::string>& args)
{
    // With no word, the service runs under the service manager; runCommandLine makes the same
    // choice before it calls this.
    if (args.empty())
        return Command::ServiceManager;
    for (const auto& row : commands)
        if (Platform::Ascii::equalsIgnoringCase(args.front(), row.word))
            return row.command;
    return Command::Unknown;
}

std::string usageText()
{
    return "usage: CartivoService [COMMAND]\n"
           "\n"
           "Without a command the service runs under systemd (cartivo.service).\n"
           "\n"
           "Commands (any letter case):\n"
           "  install       write the unit, udev rule and account entry for the program in\n"
           "                " + Platform::Paths::installBinDir().string() + " (root only)\n"
           "  uninstall     remove them (root only); settings and data are kept\n"
           "  run           run the service in the foreground until Ctrl-C or SIGTERM\n"
           "  control CODE  send user control code CODE (128-255) to the running service\n"
           "  status        print the service's state; exit 0 running, 3 not running\n"
           "  config        print the configuration as the service logs it (secrets masked)\n"
           "  help          print this text\n"
           "\n"
           "The environment variable CARTIVO_ROOT moves every file under another root folder.\n";
}

int printServiceStatus(std::ostream& out)
{
    const auto contents = Platform::readStatusFile(Platform::statusFilePath());
    // A missing status file, a pid no longer alive and a Stopped state all print the same STOPPED
    // block and return 3, the code the usage text gives for not running.
    if (!contents || !Platform::processExists(contents->pid) ||
        contents->status.currentState == Platform::ServiceState::Stopped) {
        out << "State: STOPPED\nCheckpoint: 0\nWaitHint: 0\n";
        return 3;
    }
    out << "State: " << Platform::serviceStateName(contents->status.currentState) << '\n'
        << "Checkpoint: " << contents->status.checkPoint << '\n'
        << "WaitHint: " << contents->status.waitHint << '\n'
        << "Pid: " << contents->pid << '\n';
    return 0;
}

std::optional<std::uint32_t> parseControlCode(const std::vector<std::string>& args)
{
    std::uint32_t code = 0;
    const std::string text = args.size() > 1 ? args[1] : std::string();
    // Parsing into an unsigned type rejects a leading minus. The whole text must be digits ("130 "
    // or "130x" leaves ptr short), and a number outside FirstUserControl..LastUserControl, such as
    // "300", gives nullopt.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || code < Platform::FirstUserControl ||
        code > Platform::LastUserControl)
        return std::nullopt;
    return code;
}

int sendControl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto parsed = parseControlCode(args);
    if (!parsed) {
        err << "usage: CartivoService control CODE (a user control code from 128 to 255)\n";
        return 2;
    }
    const std::uint32_t code = *parsed;
    // A delivery failure returns 1 with the reply's detail, which keeps it apart from a bad code
    // (2).
    const auto reply = Platform::sendControlCode(Platform::Paths::controlSocketPath(), code);
    if (reply.result == Platform::ControlDelivery::Delivered) {
        out << "Control code " << code << " delivered\n";
        return 0;
    }
    err << "Control code " << code << " not delivered: " << reply.detail << '\n';
    return 1;
}

int runCommandLine(const std::vector<std::string>& args, const std::function<ServiceComponents()>& components)
{
    if (args.empty())
        return runServiceHost(HostMode::ServiceManager, components);
    switch (parseCommand(args)) {
    case Command::Install:
        return installService();
    case Command::Uninstall:
        return uninstallService();
    case Command::Run:
        return runServiceHost(HostMode::Foreground, components);
    case Command::Control:
        return sendControl(args, std::cout, std::cerr);
    case Command::Status:
        return printServiceStatus(std::cout);
    case Command::Config:
        return printConfiguration();
    case Command::CrashReport:
        // The crash-report writer gets only the arguments after its own word.
        return runCrashReportWriter(std::vector<std::string>(args.begin() + 1, args.end()));
    case Command::Help:
        std::cout << usageText();
        std::cout.flush();
        return 0;
    case Command::Verifier:
        return runVerifierCommand(args);
    case Command::ServiceManager:
        return runServiceHost(HostMode::ServiceManager, components);
    case Command::Unknown:
        break;
    }
    // The word is shown as typed, but never as control characters a
    // terminal would act on.
    std::string word;
    // Each byte outside printable ASCII 0x20..0x7e, including every byte of a multibyte character,
    // becomes '?'. An escape byte in the argument is therefore printed as '?' instead of reaching
    // the terminal.
    for (const char c : args.front())
        word += (c >= 0x20 && c < 0x7f) ? c : '?';
    std::cerr << "CartivoService: unknown command '" << word << "'\n\n" << usageText();
    return 2;
}

} // namespace Cartivo::Service
