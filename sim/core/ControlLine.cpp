/*
 * Parses the `ctl` command line into the simulator's socket path and the command words. The result
 * holds either a ControlLine with exit code 0, or no line and the exit code the caller should
 * return after the usage message.
 */
#include "sim/core/ControlLine.h"

#include "common/log/ProgramVersion.h"
#include "platform/cli/ToolOptions.h"
#include "sim/core/Simulator.h"

#include <array>

namespace Cartivo::Sim {

namespace Cli = Platform::Cli;

namespace {

constexpr std::array<Cli::Option, 1> ControlOptions{{
    {"socket", "PATH", "the simulator's socket"},
}};

} // namespace

const std::string& controlHelpText()
{
    // Built once on first call from the simulator's command list and shared by the serve and ctl
    // help.
    static const std::string help = "ctl sends one control command; commands:\n" + Simulator::commandHelp();
    return help;
}

ControlLineRead readControlLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Cli::Program program{"cartivo-sim ctl", Build::kProgramVersion,
                               "usage: cartivo-sim ctl --socket PATH COMMAND ...\n", controlHelpText(),
                               ControlOptions, {}, true};
    const auto parsed = Cli::parse(program, args, out, err);
    if (!parsed.arguments)
        return {std::nullopt, parsed.exitCode};
    const auto socket = parsed.arguments->value("socket");
    // An empty --socket value counts as a missing one.
    if (!socket || socket->empty())
        return {std::nullopt, Cli::usageError(program, "--socket", "the simulator's socket is needed", err)};
    if (parsed.arguments->operands().empty())
        return {std::nullopt, Cli::usageError(program, "", "a command is needed", err)};
    // All operands become the command words, in order.
    return {ControlLine{*socket, parsed.arguments->operands()}, 0};
}

} // namespace Cartivo::Sim
