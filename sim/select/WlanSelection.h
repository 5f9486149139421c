#pragma once
// The one place where a process chooses its Wi-Fi scanner, next to the HID
// bus choice: CARTIVO_WLAN=sim:<socket path> scans the cart simulator's
// access points, CARTIVO_WLAN=nl80211 the machine's first wireless
// interface. Unset or empty, the scanner follows the HID bus: the simulator
// named by CARTIVO_HID=sim:<path> plays the Wi-Fi too, else nl80211.

#include "platform/wlan/WlanScanner.h"

#include <functional>
#include <memory>
#include <string>

namespace Cartivo {

inline constexpr const char* WlanSelectionVariable = "CARTIVO_WLAN";

struct WlanSelection {
    std::unique_ptr<Platform::WlanScanner> scanner;
    std::string description; // "sim:<path>" or "nl80211", for the log
};

// notice: where the nl80211 scanner says (once) that it reports the cached
// list because it may not start a scan. Throws std::invalid_argument for a
// selection it does not know or "sim:" without a path.
WlanSelection makeWlanScannerFromEnvironment(std::function<void(const std::string&)> notice);

} // namespace Cartivo
