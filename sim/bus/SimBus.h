#pragma once
// The simulated HID bus: a HidBus that talks to the cart simulator
// (cartivo-sim, or a SimServer in a test) over its local socket. Selected in
// every process with CARTIVO_HID=sim:<socket path> (sim/select/).
//
// The connection is made on first use and made again after the simulator
// went away; devices opened on a lost connection fail from then on, as an
// unplugged device does.

#include "platform/hid/HidBus.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::Sim {

struct ControlReply {
    bool ok = false;
    std::string text;
};

class SimBus final : public Platform::HidBus {
public:
    explicit SimBus(std::filesystem::path socketPath);
    ~SimBus() override;

    // Throws HidBusError when the simulator cannot be reached.
    std::vector<Platform::HidDeviceInfo> enumerate() override;
    // Null when the simulator refuses the path or cannot be reached.
    std::unique_ptr<Platform::HidDevice> open(const std::string& path) override;
    // Throws HidBusError when the simulator cannot be reached.
    std::unique_ptr<Platform::HidSubscription> subscribe(Platform::DeviceNotificationHandler handler) override;

    // Sends one control command ("unplug", "power"). Throws HidBusError when
    // the simulator cannot be reached or does not answer.
    ControlReply control(const std::vector<std::string>& words);

    const std::filesystem::path& socketPath() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace Cartivo::Sim
