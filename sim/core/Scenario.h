#pragma once
// Scenario files of the cart simulator (JSON; docs/simulator.md has the
// format and examples): which devices are in the cart, their starting
// values, and a timeline of control commands.

#include "sim/core/Simulator.h"

#include "platform/sync/Event.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cartivo::Sim {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScenarioDevice {
    std::string slot;
    std::string model;
    bool plugged = true;
    std::vector<std::pair<std::string, double>> values;      // numbers and booleans
    std::vector<std::pair<std::string, std::string>> texts;  // strings
    std::vector<std::pair<std::uint8_t, std::uint64_t>> reports; // held raw reports
};

// An access point the PC sees from the start.
struct ScenarioAccessPoint {
    std::string bssid;
    std::string ssid;
    int signalDbm = -60;
    bool connected = false;
};

struct ScenarioStep {
    double at = 0;                  // scenario seconds from the start
    std::vector<std::string> command; // control command words
};

struct Scenario {
    std::string name;
    double timeScale = 1.0;         // scenario seconds per real second
    std::vector<ScenarioDevice> devices;
    std::vector<ScenarioAccessPoint> accessPoints;
    std::vector<ScenarioStep> timeline; // sorted by time, stable
};

// Parses and checks a scenario text. Throws ScenarioError saying what is
// wrong and where ("timeline[2].command: unknown command 'acc'").
Scenario parseScenario(std::string_view json);
// Reads and parses a file. Throws ScenarioError (also when unreadable).
Scenario loadScenarioFile(const std::filesystem::path& path);

// Puts the scenario's devices into the simulator with their values and sets
// its time scale. Throws ScenarioError for an unknown model or a value the
// model does not take.
void applyScenario(Simulator& simulator, const Scenario& scenario);

// Plays the timeline: run() applies the steps as their time comes, measured
// on the clock from construction (scaled by the time scale). runDue()
// applies what is due now and tells when the next step is due.
class ScenarioPlayer {
public:
    ScenarioPlayer(Simulator& simulator, const Scenario& scenario, Platform::Clock& clock);

    // Applies every step due at the clock's time; returns the clock time of
    // the next step, or nullopt when the timeline is done. Failed steps are
    // reported through the diagnostics sink and skipped.
    std::optional<Platform::Clock::SteadyTime> runDue();
    // Plays until the timeline ends or stop is set (waits on stop).
    void run(Platform::Event& stop);

private:
    Simulator& m_simulator;
    std::vector<ScenarioStep> m_steps;
    double m_timeScale;
    Platform::Clock& m_clock;
    Platform::Clock::SteadyTime m_start;
    std::size_t m_next = 0;
};

} // namespace Cartivo::Sim
