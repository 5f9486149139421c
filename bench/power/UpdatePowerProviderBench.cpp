// Cost of one power poll: UpdatePowerProvider of the cart logic against the
// simulator's QD32 model served in this process (the socket is real), and
// the driver's part of it alone. A poll is about two dozen feature reads;
// CPU time per poll is what the service spends on each
// UsbPowerModulePollInterval.
//
// The VT and CV modules talk through the command channel, whose 250 ms pause
// per exchange runs on the cart's fake clock here: their figures are the pure
// cost of building, sending, receiving and decoding the frames (six
// exchanges per VT Update, ten per CV Update; a real poll adds the pauses).
#include "service/cart/NorvPerformance.h"
#include "service/power/CartivoCVDriver.h"
#include "service/power/CartivoQD32Driver.h"
#include "service/power/CartivoVTDriver.h"

#include "common/log/Log.h"
#include "common/state/Providers.h"
#include "platform/registry/FileRegistry.h"
#include "sim/model/CvModel.h"
#include "sim/model/Qd32Model.h"
#include "sim/model/VtModel.h"
#include "sim/testing/InProcessCart.h"
#include "support/TempRoot.h"

#include <benchmark/benchmark.h>

using namespace Cartivo;

namespace {

// Settings from an empty registry under a throw-away root.
struct Environment {
    Environment()
    {
        Platform::installRegistry(
            std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::underRoot(root.path())));
        SetLevel(3); // errors only: the bench measures the poll, not the log
    }
    Test::TempRoot root;
};

Environment& environment()
{
    static Environment env;
    return env;
}

void BM_UpdatePowerProvider(benchmark::State& state)
{
    environment();
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    PowerModules modules(&cart.bus(), &cart.clock());
    NorvPerformance logic(modules, cart.clock());
    if (!logic.SelectPowerDriver() || !logic.ConnectPowerDriver()) {
        state.SkipWithError("the QD32 cannot be connected");
        return;
    }
    StateProvider& power = powerProvider();
    for (auto _ : state) {
        logic.UpdatePowerProvider(power);
        benchmark::DoNotOptimize(power.parameter(PowerIndex::IV).value().asDouble());
    }
    if (power.parameter(PowerIndex::CS).value().asInt32() != 1)
        state.SkipWithError("the poll did not read a connected module");
}

void BM_Qd32Update(benchmark::State& state)
{
    environment();
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    CartivoQD32Driver driver(&cart.bus(), &cart.clock());
    if (driver.Connect() != 1) {
        state.SkipWithError("the QD32 cannot be connected");
        return;
    }
    for (auto _ : state)
        driver.Update();
}

// One Update of a command-channel driver against its model.
template <typename Driver, typename Model>
void BM_CommandUpdate(benchmark::State& state)
{
    environment();
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<Model>());
    Driver driver(&cart.bus(), &cart.clock());
    if (driver.Connect() != 1) {
        state.SkipWithError("the module cannot be connected");
        return;
    }
    for (auto _ : state)
        driver.Update();
    if (!driver.IsConnected())
        state.SkipWithError("the module was lost during the run");
}

// The whole poll of the cart logic on a command-channel module.
template <typename Model>
void BM_CommandUpdatePowerProvider(benchmark::State& state)
{
    environment();
    Sim::InProcessCart cart;
    cart.add("power", std::make_unique<Model>());
    PowerModules modules(&cart.bus(), &cart.clock());
    NorvPerformance logic(modules, cart.clock());
    if (!logic.SelectPowerDriver() || !logic.ConnectPowerDriver()) {
        state.SkipWithError("the module cannot be connected");
        return;
    }
    StateProvider& power = powerProvider();
    for (auto _ : state)
        logic.UpdatePowerProvider(power);
    if (power.parameter(PowerIndex::CS).value().asInt32() != 1)
        state.SkipWithError("the poll did not read a connected module");
}

void BM_UpdatePowerProviderWithoutModule(benchmark::State& state)
{
    environment();
    Sim::InProcessCart cart;
    PowerModules modules(&cart.bus(), &cart.clock());
    NorvPerformance logic(modules, cart.clock());
    StateProvider& power = powerProvider();
    for (auto _ : state)
        logic.UpdatePowerProvider(power);
}

} // namespace

BENCHMARK(BM_UpdatePowerProvider)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Qd32Update)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_CommandUpdate, CartivoVTDriver, Sim::VtModel)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_CommandUpdate, CartivoCVDriver, Sim::CvModel)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_CommandUpdatePowerProvider, Sim::VtModel)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_CommandUpdatePowerProvider, Sim::CvModel)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdatePowerProviderWithoutModule)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
