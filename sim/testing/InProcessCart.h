#pragma once
// A whole simulated cart inside a test process: a Simulator on a fake clock,
// served on a fresh local socket, and a SimBus connected to it. Driver tests
// hand bus() to their driver, put models in with add(), and move time with
// clock() or control("advance ...").

#include "platform/clock/FakeClock.h"
#include "sim/bus/SimBus.h"
#include "sim/core/SimServer.h"
#include "sim/core/Simulator.h"

#include <filesystem>
#include <memory>
#include <string>

namespace Cartivo::Sim {

class InProcessCart {
public:
    // An empty cart; the socket lives in a new folder under the temporary
    // folder, removed again by the destructor.
    InProcessCart();
    ~InProcessCart();
    InProcessCart(const InProcessCart&) = delete;
    InProcessCart& operator=(const InProcessCart&) = delete;

    Platform::FakeClock& clock() { return m_clock; }
    Simulator& simulator() { return m_simulator; }
    SimBus& bus() { return *m_bus; }
    const std::filesystem::path& socketPath() const { return m_socket; }

    // Puts a model into a slot, plugged unless told otherwise.
    void add(const std::string& slot, std::unique_ptr<DeviceModel> model, bool plugged = true);
    // Runs a control command given as one line ("unplug power").
    ControlResult control(const std::string& commandLine);

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_socket;
    Platform::FakeClock m_clock;
    Simulator m_simulator{m_clock};
    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<SimBus> m_bus;
};

} // namespace Cartivo::Sim
