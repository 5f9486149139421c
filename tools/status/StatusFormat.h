#pragma once
// How cartivo-status shows the providers: a readable table, one JSON object
// keyed by provider name, and one block (or JSON line) per update with its
// arrival time. Pure functions over providers, so they test without a pipe.

#include "common/state/StateProvider.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace Cartivo::Status {

// "CartConfiguration", "Configuration", "NetworkStatus", "Power",
// "DrawerEvent", "DrawerStatus6", "DrawerStatus15"; empty for other types.
std::string_view providerName(ProviderType type);

// Where the providers are read (this process's own, or a test's).
using ProviderSource = std::function<const StateProvider*(ProviderType type)>;

// The seven types in id order.
inline constexpr ProviderType AllTypes[] = {
    ProviderType::CartConfiguration, ProviderType::Configuration, ProviderType::NetworkStatus, ProviderType::Power,
    ProviderType::DrawerEvent,       ProviderType::DrawerStatus6, ProviderType::DrawerStatus15,
};

// Which providers have been received (bit t for type t).
using ReceivedSet = unsigned;
constexpr ReceivedSet receivedBit(ProviderType type) { return 1u << static_cast<unsigned>(type); }

// The seven providers as a table: a heading per provider, then one row per
// parameter (key, display name, value in its pipe text form). A provider not
// received reads "(nothing received)".
std::string formatTable(const ProviderSource& providers, ReceivedSet received);

// One JSON object keyed by provider name, each an object of parameter key to
// value: numbers as numbers, texts as strings; a provider not received is an
// empty object.
std::string formatJson(const ProviderSource& providers, ReceivedSet received);

// One provider as a JSON object of key to value.
std::string formatProviderJson(const StateProvider& provider);

// "2025-01-31 14:05:09.123" in local time.
std::string arrivalTime(std::chrono::system_clock::time_point when);

// An update as it arrived: a heading with the time and the provider, then its
// rows; or, for --json, one line {"time": ..., "provider": ..., "values": {...}}.
std::string formatUpdate(std::chrono::system_clock::time_point when, const StateProvider& provider);
std::string formatUpdateJson(std::chrono::system_clock::time_point when, const StateProvider& provider);

} // namespace Cartivo::Status
