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

#include "platform/diag/Diagnostics.h"
#include "platform/sync/Event.h"
#include "platform/termsignal/TerminationSignal.h"
#include "sim/bus/SimBus.h"
#include "sim/core/ControlLine.h"
#include "sim/core/Scenario.h"
#include "sim/core/SimServer.h"
#include "sim/core/Simulator.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Cartivo;

constexpr const char* Usage =
    "usage: cartivo-sim --socket PATH --scenario FILE [--time-scale X]\n"
    "       cartivo-sim ctl --socket PATH COMMAND ...\n"
    "       cartivo-sim help\n";

int runControl(const std::vector<std::string>& args)
{
    const auto line = Sim::parseControlLine(args);
    if (!line) {
        std::cerr << Usage << "\ncommands:\n" << Sim::Simulator::commandHelp();
        return 2;
    }
    try {
        Sim::SimBus bus(line->socket);
        const auto reply = bus.control(line->words);
        if (!reply.text.empty())
            (reply.ok ? std::cout : std::cerr) << reply.text << (reply.text.back() == '\n' ? "" : "\n");
        return reply.ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "cartivo-sim ctl: " << e.what() << "\n";
        return 2;
    }
}

int runSimulator(const std::vector<std::string>& args)
{
    std::string socket;
    std::string scenarioPath;
    std::optional<double> timeScale;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--socket" && hasValue) {
            socket = args[++i];
        } else if (args[i] == "--scenario" && hasValue) {
            scenarioPath = args[++i];
        } else if (args[i] == "--time-scale" && hasValue) {
            try {
                timeScale = std::stod(args[++i]);
            } catch (const std::exception&) {
                std::cerr << "cartivo-sim: --time-scale takes a number\n";
                return 2;
            }
        } else {
            std::cerr << "cartivo-sim: unexpected argument '" << args[i] << "'\n" << Usage;
            return 2;
        }
    }
    if (socket.empty() || scenarioPath.empty()) {
        std::cerr << Usage;
        return 2;
    }

    // Before any thread starts, so that every thread has the signals blocked.
    Platform::TerminationSignal terminate;
    try {
        auto scenario = Sim::loadScenarioFile(scenarioPath);
        if (timeScale)
            scenario.timeScale = *timeScale;
        Sim::Simulator simulator;
        Sim::applyScenario(simulator, scenario);
        Sim::SimServer server(simulator, socket);
        std::cout << "cartivo-sim: serving '" << (scenario.name.empty() ? scenarioPath : scenario.name) << "' on "
                  << socket << " (time scale " << scenario.timeScale << ")" << std::endl;
        std::cout << simulator.control({"status"}).text << std::flush;

        Platform::Event stop;
        Sim::ScenarioPlayer player(simulator, scenario, Platform::Clock::system());
        std::thread timeline([&] { player.run(stop); });
        const auto signal = terminate.wait();
        stop.set();
        timeline.join();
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
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "ctl")
        return runControl({args.begin() + 1, args.end()});
    if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
        std::cout << Usage << "\ncommands:\n" << Cartivo::Sim::Simulator::commandHelp();
        return 0;
    }
    return runSimulator(args);
}
