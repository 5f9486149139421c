// Drawer speeds, in process: the simulated cart (its server and bus over a
// real socket), the QD33 driver and translator with its reader thread, the
// cart logic, the service's pipe adapter and the application's client end.
//
//   BM_KeypadToPipeClient  from a keypad entry at the simulated unit to the
//                          DrawerEvent text delivered to a pipe client
//                          (counters: median and 99th percentile in ms over
//                          the iterations; goal: median at most 5 ms)
//   BM_SyncPins/1000/N     the QD33 PIN synchronisation of 1,000 wanted PINs
//                          against a unit holding N of them (0: empty unit,
//                          500: half replaced, 1000: nothing to send)

#include "bench/support/BenchPipe.h"
#include "common/pipe/ClientConnection.h"
#include "common/pipe/StateService.h"
#include "common/state/Providers.h"
#include "service/cart/NorvPerformance.h"
#include "service/drawer/DrawerTranslators.h"
#include "sim/model/Qd33Model.h"
#include "sim/testing/InProcessCart.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace Cartivo;

using Bench::SocketFolder;

// The service's part: every drawer provider goes to the pipe adapter.
class PipeListener : public AldEventListener {
public:
    explicit PipeListener(StateServiceAdapter& adapter) : m_adapter(adapter) {}
    void onAldEvent(StateProvider& provider) override { m_adapter.stateUpdated(provider); }

private:
    StateServiceAdapter& m_adapter;
};

class TextCounter {
public:
    void add(std::string_view text)
    {
        if (text.rfind("StateType:5;", 0) != 0)
            return;
        std::lock_guard lock(m_mutex);
        ++m_events;
        m_changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_events >= count; });
    }
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_events = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_KeypadToPipeClient(benchmark::State& state)
{
    Sim::InProcessCart cart;
    cart.add("drawer", std::make_unique<Sim::Qd33Model>());
    PowerModules modules{&cart.bus(), &cart.clock()};
    QD33DrawerTranslator translator{{}, &cart.bus(), &cart.clock()};
    NorvPerformance logic{modules, cart.clock(), nullptr, &translator};
    if (!logic.ConnectAld()) {
        state.SkipWithError("the simulated QD33 did not connect");
        return;
    }

    SocketFolder folder;
    const auto adapter = Bench::startPipeAdapter(folder.socket());
    PipeListener listener(*adapter);
    logic.SetAldEventListener(&listener);

    TextCounter counter;
    ClientConnection client(folder.socket());
    client.setUpdateCallback([&counter](std::string_view text) { counter.add(text); });
    if (!client.open(1)) {
        state.SkipWithError("cannot connect to the pipe");
        return;
    }
    client.startListening();

    std::vector<double> latencies;
    for (auto _ : state) {
        const std::size_t before = counter.count();
        const auto start = std::chrono::steady_clock::now();
        if (!cart.control("keypad drawer 7777").ok)
            state.SkipWithError("keypad refused");
        if (!counter.waitFor(before + 1)) {
            state.SkipWithError("no drawer event reached the client");
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        latencies.push_back(elapsed.count() * 1000.0);
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    logic.SetAldEventListener(nullptr);
    client.stopListening();
    adapter->stopServer();
}
BENCHMARK(BM_KeypadToPipeClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

std::vector<std::string> octalPins(int first, int count)
{
    std::vector<std::string> pins;
    for (int i = first; i < first + count; ++i) {
        char text[12];
        std::snprintf(text, sizeof text, "%05o", 010000 + i); // digits 0 to 7
        pins.push_back(text);
    }
    return pins;
}

void BM_SyncPins(benchmark::State& state)
{
    const int wanted = static_cast<int>(state.range(0));
    const int onUnit = static_cast<int>(state.range(1));
    Sim::InProcessCart cart;
    cart.add("drawer", std::make_unique<Sim::Qd33Model>());
    QD33DrawerTranslator translator{{}, &cart.bus(), &cart.clock()};
    if (!translator.Connect()) {
        state.SkipWithError("the simulated QD33 did not connect");
        return;
    }
    // The unit holds onUnit PINs of which the first wanted - (wanted - onUnit) are wanted.
    const auto list = octalPins(0, wanted);
    const auto kept = octalPins(wanted - onUnit, onUnit);
    std::string unit;
    for (const auto& pin : kept)
        unit += pin + ";";
    for (auto _ : state) {
        state.PauseTiming();
        cart.simulator().withModel("drawer", [&](Sim::DeviceModel& model) { model.setText("pins", unit); });
        state.ResumeTiming();
        translator.SetPins(list);
    }
}
BENCHMARK(BM_SyncPins)
    ->Args({1000, 0})
    ->Args({1000, 500})
    ->Args({1000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
