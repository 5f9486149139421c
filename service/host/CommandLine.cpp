#include "service/host/CommandLine.h"

#include "service/host/CrashReport.h"
#include "service/host/Installer.h"
#include "service/host/ServiceHost.h"

#include "common/settings/ConfigOrigin.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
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

constexpr std::array<CommandRow, 7> commands{{
    {"install", Command::Install},
    {"uninstall", Command::Uninstall},
    {"run", Command::Run},
    {"control", Command::Control},
    {"status", Command::Status},
    {"config", Command::Config},
    {CrashReportArgument, Command::CrashReport},
}};

int printConfiguration()
{
    // While the service runs, the intervals it uses (the cloud's, after its
    // floors) are shown under the settings they replace.
    ConfigOverrides inUse;
    const auto contents = Platform::readStatusFile(Platform::statusFilePath());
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
    if (args.empty())
        return Command::ServiceManager;
    for (const auto& row : commands)
        if (Platform::Ascii::equalsIgnoringCase(args.front(), row.word))
            return row.command;
    return Command::ServiceManager;
}

int printServiceStatus(std::ostream& out)
{
    const auto contents = Platform::readStatusFile(Platform::statusFilePath());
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
        return runCrashReportWriter(std::vector<std::string>(args.begin() + 1, args.end()));
    case Command::ServiceManager:
        break;
    }
    return runServiceHost(HostMode::ServiceManager, components);
}

} // namespace Cartivo::Service
