#pragma once
// The NetworkStatus operations that depend on settings: whether the cloud is
// configured (ServerAddress and ApiKey both set) decides NetworkEnabled. They
// live with the settings so the state model stays free of the registry.

#include "common/state/StateProvider.h"

namespace Cartivo {

namespace Platform {
class Clock;
}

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
