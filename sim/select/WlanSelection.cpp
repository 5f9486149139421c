/*
 * Turns CARTIVO_WLAN, or failing that a sim: value of CARTIVO_HID, into a Wi-Fi scanner. A sim:
 * selection builds a SimWlanScanner on the socket path after the prefix, and nl80211 builds the
 * kernel scanner. Anything else throws std::invalid_argument before any scanner exists.
 */
#include "sim/select/WlanSelection.h"

#include "platform/wlan/nl80211/Nl80211Scanner.h"
#include "sim/bus/SimWlanScanner.h"
#include "sim/select/HidBusSelection.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace Cartivo {

namespace {

constexpr std::string_view SimPrefix = "sim:";

std::string variable(const char* name)
{
    // An unset variable reads as empty, so unset and empty are handled alike.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

WlanSelection makeWlanScannerFromEnvironment(std::function<void(const std::string&)> notice)
{
    std::string selection = variable(WlanSelectionVariable);
    if (selection.empty()) {
        const std::string hid = variable(HidSelectionVariable);
        // Only a sim: HID value is borrowed. For example, CARTIVO_HID=sim:/tmp/s.sock selects
        // sim:/tmp/s.sock, while hidraw or unset falls back to nl80211.
        selection = hid.starts_with(SimPrefix) ? hid : "nl80211";
    }
    if (selection.starts_with(SimPrefix)) {
        const std::string path = selection.substr(SimPrefix.size());
        if (path.empty())
            throw std::invalid_argument("CARTIVO_WLAN=sim: needs the simulator's socket path after 'sim:'");
        return {std::make_unique<Sim::SimWlanScanner>(path), selection};
    }
    if (selection != "nl80211")
        throw std::invalid_argument("CARTIVO_WLAN='" + selection + "' is neither nl80211 nor sim:<socket path>");
    // The notice callback goes only to the nl80211 scanner; the simulated scanner never receives
    // it.
    return {std::make_unique<Platform::Wlan::Nl80211Scanner>(std::move(notice)), selection};
}

} // namespace Cartivo
