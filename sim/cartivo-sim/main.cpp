// cartivo-sim: plays a cart's USB HID devices for the service, the tests and
// the demo.
//
//   cartivo-sim --socket PATH --scenario FILE [--time-scale X]
//       serves the scenario's cart on PATH until SIGINT or SIGTERM
//   cartivo-sim ctl --socket PATH COMMAND ...
//       sends one control command; exit 0 when it was applied
//
// docs/simulator.md describes the scenario format, the commands and the
// socket's frames.

#include "common/log/ProgramVersion.h"
#include "platform/cli/ToolOptions.h"
#include "platform/diag/Diagnostics.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "sim/bus/SimBus.h"
#include "sim/core/ControlLine.h"
#include "sim/core/Scenario.h"
#include "sim/core/SimServer.h"
#include "sim/core/Simulator.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Cartivo;

namespace Cli = Platform::Cli;

// Printed by the option parser for usage errors and help.
constexpr std::string_view Synopsis =
    "usage: cartivo-sim --socket PATH --scenario FILE [--time-scale X]\n"
    "       cartivo-sim ctl --socket PATH COMMAND ...\n";

constexpr std::array<Cli::Option, 3> ServeOptions{{
    {"socket", "PATH", "where the simulated bus listens (the service's CARTIVO_HID=sim:PATH)"},
    {"scenario", "FILE", "the cart to play (docs/simulator.md)"},
    {"time-scale", "X", "the scenario's timeline runs X times as fast"},
}};

// Exit codes: the parser's own code for a bad line, 0 when the command was applied, 1 when the
// simulator refused it, and 2 when the socket could not be used.
int runControl(const std::vector<std::string>& args)
{
    const auto read = Sim::readControlLine(args, std::cout, std::cerr);
    if (!read.line)
        return read.exitCode;
    try {
        Sim::SimBus bus(read.line->socket);
        const auto reply = bus.control(read.line->words);
        if (!reply.text.empty())
            (reply.ok ? std::cout : std::cerr) << reply.text << (reply.text.back() == '\n' ? "" : "\n");
        return reply.ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-sim ctl: " << e.what() << "\n";
        return 2;
    }
}

int runSimulator(int argc, char** argv)
{
    const Cli::Program program{"cartivo-sim", Build::kProgramVersion, Synopsis, Sim::controlHelpText(),
                               ServeOptions, {}};
    const auto parsed = Cli::parse(program, argc, argv, std::cout, std::cerr);
    if (!parsed.arguments)
        return parsed.exitCode;
    const Cli::Arguments& given = *parsed.arguments;
    if (!given.operands().empty())
        return Cli::usageError(program, given.operands().front(), "unexpected argument", std::cerr);
    const std::string socket = given.value("socket").value_or("");
    const std::string scenarioPath = given.value("scenario").value_or("");
    // The socket is checked before the scenario, so when both are missing only --socket is
    // reported.
    for (const auto& [name, value] : {std::pair{"--socket", &socket}, std::pair{"--scenario", &scenarioPath}})
        if (value->empty())
            return Cli::usageError(program, name, "is needed", std::cerr);
    std::optional<double> timeScale;
    if (const auto text = given.value("time-scale")) {
        try {
            std::size_t used = 0;
            timeScale = std::stod(*text, &used);
            // stod accepts a leading number, so "2x" would parse as 2 with used == 1. This check
            // rejects it.
            if (used != text->size())
                throw std::invalid_argument(*text);
        } catch (const std::exception&) {
            return Cli::usageError(program, "--time-scale", "takes a number", std::cerr);
        }
    }

    // Before any thread starts, so that every thread has the signals blocked.
    Platform::TerminationSignal terminate;
    try {
        auto scenario = Sim::loadScenarioFile(scenarioPath);
        // A --time-scale value overrides the one the scenario file gives.
        if (timeScale)
            scenario.timeScale = *timeScale;
        Sim::Simulator simulator;
        Sim::applyScenario(simulator, scenario);
        // The server is set up before the "serving" line, so that line is printed only after setup
        // succeeded.
        Sim::SimServer server(simulator, socket);
        std::cout << "cartivo-sim: serving '" << (scenario.name.empty() ? scenarioPath : scenario.name) << "' on "
                  << socket << " (time scale " << scenario.timeScale << ")" << std::endl;
        std::cout << simulator.control({"status"}).text << std::flush;

        Platform::Event stop;
        Sim::ScenarioPlayer player(simulator, scenario, Platform::Clock::system());
        // The timeline runs on its own thread while the main thread blocks until a termination
        // signal arrives.
        std::thread timeline([&] { player.run(stop); });
        const auto signal = terminate.wait();
        // The timeline is told to stop before it is joined, and scenario, simulator and server
        // stay alive until the join.
        stop.set();
        timeline.join();
        // A wait that yields no signal number is reported as signal 0.
        std::cout << "cartivo-sim: stopping on signal " << signal.value_or(0) << std::endl;
        return 0;
    } catch (const Sim::ScenarioError& e) {
        std::cerr << "cartivo-sim: scenario error: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-sim: " << e.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Everything after the word "ctl" goes to the control parser, without the program name.
    if (argc > 1 && std::string_view(argv[1]) == "ctl")
        return runControl({argv + 2, argv + argc});
    // "help" as a word, as before options were read one way.
    if (argc > 1 && std::string_view(argv[1]) == "help") {
        // "help" is rewritten to "--help" so the parser prints the serve help. Any words after
        // "help" are dropped.
        char* words[] = {argv[0], const_cast<char*>("--help")};
        return runSimulator(2, words);
    }
    return runSimulator(argc, argv);
}
