// The pipe's speed over real sockets, in process: the service's pipe adapter
// (clients accepted without the process check, which these clients, not
// installed, would fail) and the application's client end.
//
//   BM_ConnectToSixthText      from connect() to the sixth text of the
//                              initial state delivered to the application's
//                              callback (goal: median at most 5 ms)
//   BM_BroadcastToThreeClients Power texts broadcast to three connected
//                              clients, each text delivered to all three
//                              (items: texts per second)

#include "bench/support/BenchPipe.h"
#include "common/pipe/ClientConnection.h"
#include "common/pipe/StateService.h"
#include "common/state/Providers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Cartivo;

using Bench::SocketFolder;

// Counts texts delivered to the callback and lets a thread wait for a count.
class Counter {
public:
    void add()
    {
        std::lock_guard lock(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    void waitFor(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_count >= count; });
    }
    std::size_t count()
    {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
};

void BM_ConnectToSixthText(benchmark::State& state)
{
    SocketFolder folder;
    auto adapter = Bench::startPipeAdapter(folder.socket());
    for (auto _ : state) {
        Counter counter;
        auto connection = std::make_unique<ClientConnection>(folder.socket());
        connection->setUpdateCallback([&counter](std::string_view) { counter.add(); });
        const auto start = std::chrono::steady_clock::now();
        if (!connection->open(1))
            state.SkipWithError("cannot connect");
        connection->startListening();
        counter.waitFor(6);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        connection.reset(); // stop listening, close
    }
}
BENCHMARK(BM_ConnectToSixthText)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BroadcastToThreeClients(benchmark::State& state)
{
    constexpr std::size_t Batch = 16; // well inside the per-client queue limit
    SocketFolder folder;
    auto adapter = Bench::startPipeAdapter(folder.socket());
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<ClientConnection>> clients;
    for (int i = 0; i < 3; ++i) {
        counters.push_back(std::make_unique<Counter>());
        clients.push_back(std::make_unique<ClientConnection>(folder.socket()));
        Counter* counter = counters.back().get();
        clients.back()->setUpdateCallback([counter](std::string_view) { counter->add(); });
        if (!clients.back()->open(1))
            state.SkipWithError("cannot connect");
        clients.back()->startListening();
    }
    for (auto& counter : counters)
        counter->waitFor(6);

    StateProvider& power = powerProvider();
    std::size_t sent = 6;
    for (auto _ : state) {
        for (std::size_t i = 0; i < Batch; ++i)
            adapter->stateUpdated(power);
        sent += Batch;
        for (auto& counter : counters)
            counter->waitFor(sent);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
    state.counters["deliveries_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * Batch * 3), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BroadcastToThreeClients)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
