// Scenario texts: parsed or refused with ScenarioError, and what parses
// builds a cart or is refused the same way.
#include "platform/clock/FakeClock.h"
#include "sim/core/Scenario.h"

#include <cstdint>
#include <string_view>

using namespace Cartivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto scenario = Sim::parseScenario(std::string_view(reinterpret_cast<const char*>(data), size));
        Platform::FakeClock clock;
        Sim::Simulator simulator(clock);
        Sim::applyScenario(simulator, scenario);
        Sim::ScenarioPlayer player(simulator, scenario, clock);
        clock.advance(std::chrono::hours(24));
        player.runDue();
        simulator.control({"status"});
    } catch (const Sim::ScenarioError&) {
    }
    return 0;
}
