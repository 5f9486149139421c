#pragma once
// The six cloud endpoints: URL path, method, what the service logs before
// and after a failed exchange, and where NetworkStatus records the outcome.
// The cloud double serves the same table.

#include "common/state/Providers.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Cartivo::Cloud {

enum class Endpoint : std::size_t { Config, Power, DrawerEvent, BatteryHealth, Pins, WifiSamples };

struct EndpointRow {
    Endpoint endpoint;
    std::string_view name;    // short name (the double's answer description uses it)
    std::string_view path;    // appended to "https://" and ServerAddress
    std::string_view method;
    std::string_view logText; // "%1%" stands for the URL
    std::string_view failurePrefix;
    int flag;      // NetworkStatus Bool
    int timestamp; // NetworkStatus Time
};

inline constexpr std::array<EndpointRow, 6> endpoints{{
    {Endpoint::Config, "config", "/cart/config", "POST", "Sending configuration request using endpoint: %1%",
     "Failed to send config data", NetworkStatusIndex::NetworkStatusConfig,
     NetworkStatusIndex::NetworkStatusConfigTimestamp},
    {Endpoint::Power, "power", "/cart/power", "POST", "Sending power data using endpoint: %1%",
     "Failed to send power data", NetworkStatusIndex::NetworkStatusPower,
     NetworkStatusIndex::NetworkStatusPowerTimestamp},
    {Endpoint::DrawerEvent, "drawer_event", "/cart/drawer_event", "POST", "Sending drawer event using endpoint: %1%",
     "Failed to send drawer event", NetworkStatusIndex::NetworkStatusDrawerEvent,
     NetworkStatusIndex::NetworkStatusDrawerEventTimestamp},
    {Endpoint::BatteryHealth, "battery_health", "/cart/battery_health", "POST",
     "Sending battery health using endpoint: %1%", "Sending battery health failed",
     NetworkStatusIndex::NetworkStatusBatteryHealth, NetworkStatusIndex::NetworkStatusBatteryHealthTimestamp},
    {Endpoint::Pins, "pins", "/cart/pins", "GET", "Sending PINs request using endpoint: %1%",
     "Request for PINs failed", NetworkStatusIndex::NetworkStatusPins, NetworkStatusIndex::NetworkStatusPinsTimestamp},
    {Endpoint::WifiSamples, "wifi_samples", "/cart/wifi_samples", "POST", "Sending wifi samples using endpoint: %1%",
     "Sending wifi samples failed", NetworkStatusIndex::NetworkStatusWifiSamples,
     NetworkStatusIndex::NetworkStatusWifiSamplesTimestamp},
}};

constexpr const EndpointRow& endpointRow(Endpoint endpoint)
{
    return endpoints[static_cast<std::size_t>(endpoint)];
}

inline constexpr std::string_view ContentType = "application/octet-stream";

} // namespace Cartivo::Cloud
