// Feature-report round trips through the simulated HID bus. The goal is a
// median below 50 µs per call to a running cartivo-sim, so that a full QD32
// poll (about a dozen reads) costs under 1 ms.
#include "sim/bus/SimBus.h"
#include "sim/model/Qd32Model.h"
#include "sim/testing/InProcessCart.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

using namespace Cartivo;

namespace {

// One cartivo-sim process for the whole run, playing the default scenario.
class SimulatorProcess {
public:
    static SimulatorProcess& instance()
    {
        static SimulatorProcess process;
        return process;
    }
    const std::filesystem::path& socket() const { return m_socket; }

private:
    SimulatorProcess()
        : m_socket(m_root / "sim.sock"),
          m_child(std::filesystem::path(CARTIVO_BENCH_BIN_DIR) / "cartivo-sim",
                  {"--socket", m_socket.string(), "--scenario",
                   (std::filesystem::path(CARTIVO_BENCH_SOURCE_DIR) / "sim" / "scenarios" / "default.json").string()},
                  {}, m_root / "sim.out")
    {
        if (!Test::waitUntil([&] { return std::filesystem::exists(m_socket); }, std::chrono::seconds(30))) {
            std::cerr << "cartivo-sim did not start: " << Test::readFile(m_root / "sim.out") << "\n";
            std::abort();
        }
    }
    Test::TempRoot m_root;
    std::filesystem::path m_socket;
    Test::ChildProcess m_child;
};

void readReports(benchmark::State& state, Platform::HidBus& bus, std::initializer_list<std::uint8_t> ids)
{
    auto device = bus.open("sim:power");
    if (!device) {
        state.SkipWithError("sim:power cannot be opened");
        return;
    }
    std::vector<std::uint8_t> buffer(6);
    for (auto _ : state) {
        for (const auto id : ids) {
            std::fill(buffer.begin(), buffer.end(), 0);
            buffer[0] = id;
            if (!device->getFeatureReport(buffer)) {
                state.SkipWithError("feature report refused");
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}

// One report 24 read from a separate cartivo-sim process.
void BM_FeatureRoundTripToCartivoSim(benchmark::State& state)
{
    Sim::SimBus bus(SimulatorProcess::instance().socket());
    readReports(state, bus, {24});
}

// The reads of one QD32 poll, against the same process.
void BM_Qd32PollToCartivoSim(benchmark::State& state)
{
    Sim::SimBus bus(SimulatorProcess::instance().socket());
    readReports(state, bus, {24, 6, 9, 32, 33, 26, 30, 50, 35, 34, 166, 55});
}

// The same round trip with the simulator in this process (socket still real).
void BM_FeatureRoundTripInProcess(benchmark::State& state)
{
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    readReports(state, cart.bus(), {24});
}

} // namespace

BENCHMARK(BM_FeatureRoundTripToCartivoSim)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Qd32PollToCartivoSim)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FeatureRoundTripInProcess)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
