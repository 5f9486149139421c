#pragma once
// The Wi-Fi scan of the simulated cart: asks the cart simulator (`wifi
// scan`) what the PC's wireless adapter would find and turns the answer
// into the scan's outputs, with the scan's own failure texts. Selected by
// CARTIVO_WLAN=sim:<socket path> (sim/select/).

#include "platform/wlan/WlanScanner.h"

#include <filesystem>
#include <memory>
#include <string>

namespace Cartivo::Sim {

class SimBus;

// Reads the simulator's answer to `wifi scan` into the outputs (samples
// cleared first, the first entry of a repeated BSSID kept, link quality from
// the signal in dBm). Throws std::runtime_error with the scan's failure text
// for an adapter that is down, a failed scan or an answer it cannot read.
void readSimulatedScan(const std::string& answer, std::string& connectedMac, Platform::WlanSamples& samples);

class SimWlanScanner final : public Platform::WlanScanner {
public:
    explicit SimWlanScanner(std::filesystem::path socketPath);
    ~SimWlanScanner() override;

    void WifiScan(std::string& connectedMac, Platform::WlanSamples& samples) override;

private:
    std::unique_ptr<SimBus> m_bus;
};

} // namespace Cartivo::Sim
