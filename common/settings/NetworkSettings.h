#pragma once
// The NetworkStatus operations that depend on settings: whether the cloud is
// configured (ServerAddress and ApiKey both set) decides NetworkEnabled. They
// live with the settings so the state model stays free of the registry.

#include "common/state/StateProvider.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Cartivo {

namespace Platform {
class Clock;
}

// A ServerAddress the cloud cannot be reached at; what() says what is wrong
// and how to write it.
class ServerAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The host (with its port and any path before "/cart/...") that the cloud
// endpoints are appended to, from the ServerAddress setting as an
// administrator may write it: "nimbus.example.org", or with "https://" in
// front (any case) and/or slashes at the end. Any other scheme (http
// included: the API key travels in every request) and an address without a
// host throw ServerAddressError.
std::string cloudServerBase(std::string_view serverAddress);

// Whether the ServerAddress and ApiKey settings are both non-empty (as last
// read from the registry).
bool networkSettingsPresent();

// When both settings are set: NetworkEnabled <- true and
// NetworkEnabledTimestamp <- now, returns true. Otherwise NetworkEnabled <-
// false and NetworkEnabledTimestamp <- now, returns false. Called before every
// cloud send, so a changed setting takes effect at the next send.
bool CheckNetworkSettings(StateProvider& networkStatus, const Platform::Clock& clock);
// The same on the process's NetworkStatus provider with the system clock.
bool CheckNetworkSettings();

// Service start: NetworkEnabled <- both settings set, NetworkEnabledTimestamp
// <- 0, every other exchange flag <- true and its time stamp <- 0.
void InitNetworkStatus(StateProvider& networkStatus);
// The same on the process's NetworkStatus provider.
void InitNetworkStatus();

} // namespace Cartivo
