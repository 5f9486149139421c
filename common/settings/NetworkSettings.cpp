#include "common/settings/NetworkSettings.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/Clock.h"

namespace Cartivo {

bool networkSettingsPresent()
{
    return !configParameter(ConfigIndex::ServerAddress).value().text().empty()
           && !configParameter(ConfigIndex::ApiKey).value().text().empty();
}

bool CheckNetworkSettings(StateProvider& networkStatus, const Platform::Clock& clock)
{
    const bool enabled = networkSettingsPresent();
    SetNetworkStatus(networkStatus, enabled, NetworkStatusIndex::NetworkEnabled,
                     NetworkStatusIndex::NetworkEnabledTimestamp, clock);
    return enabled;
}

bool CheckNetworkSettings()
{
    return CheckNetworkSettings(networkStatusProvider(), Platform::Clock::system());
}

void InitNetworkStatus(StateProvider& networkStatus)
{
    const bool enabled = networkSettingsPresent();
    // Pairs of (time stamp, flag), NetworkEnabled first; the outbox keeps
    // its own count.
    for (int stamp = NetworkStatusIndex::NetworkEnabledTimestamp; stamp < NetworkStatusIndex::NetworkEventsWaiting;
         stamp += 2) {
        const bool flag = stamp == NetworkStatusIndex::NetworkEnabledTimestamp ? enabled : true;
        networkStatus.parameter(stamp + 1).setBool(flag);
        networkStatus.parameter(stamp).setTime(0);
    }
}

void InitNetworkStatus()
{
    InitNetworkStatus(networkStatusProvider());
}

} // namespace Cartivo
