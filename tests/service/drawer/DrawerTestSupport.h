#pragma once
// Shared pieces of the drawer tests: a cart with a drawer controller model
// served in process, and a sink that collects what a translator reports.

#include "service/drawer/DrawerDriverAbstract.h"
#include "sim/testing/InProcessCart.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace DrawerTest {

template <typename Status>
class EventSink {
public:
    struct Entry {
        DrawerEventRecord record;
        Status status;
    };

    auto callback()
    {
        return [this](const DrawerEventRecord& record, const Status& status) {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({record, status});
            m_changed.notify_all();
        };
    }
    // Waits (generously) until at least count entries came; returns them.
    std::vector<Entry> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
        return m_entries;
    }
    std::vector<Entry> entries()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// fn(unit) under the simulator's lock (the model of the cart's "drawer" slot).
template <typename Model, typename Fn>
auto onUnit(Cartivo::Sim::InProcessCart& cart, Model& unit, Fn fn)
{
    decltype(fn(unit)) result{};
    cart.simulator().withModel("drawer", [&](Cartivo::Sim::DeviceModel&) { result = fn(unit); });
    return result;
}

// Runs a control command on the cart and fails the test when it is refused.
inline void act(Cartivo::Sim::InProcessCart& cart, const std::string& command)
{
    const auto result = cart.control(command);
    if (!result.ok)
        throw std::runtime_error(command + ": " + result.text);
}

} // namespace DrawerTest
