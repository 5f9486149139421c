/*
 * Turns the ServerAddress setting into the base string that cloud requests are built on, and keeps
 * the NetworkStatus provider's enabled flag matching whether ServerAddress and ApiKey are both
 * set. cloudServerBase accepts an optional https scheme and trailing slashes and throws
 * ServerAddressError for any other scheme or a missing host. The overloads without arguments use
 * the process's provider and the system clock.
 */
#include "common/settings/NetworkSettings.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/Clock.h"

#include <algorithm>
#include <cctype>

namespace Cartivo {
namespace {

constexpr std::string_view SchemeMark = "://";

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string howToWrite(std::string_view address)
{
    return "ServerAddress \"" + std::string(address) + "\" ";
}

constexpr std::string_view Example =
    "; write the host name alone, as in \"nimbus.example.org\" or \"nimbus.example.org:8443\" "
    "(\"https://\" in front is accepted)";

} // namespace

std::string cloudServerBase(std::string_view serverAddress)
{
    std::string_view rest = serverAddress;
    if (const auto mark = rest.find(SchemeMark); mark != std::string_view::npos) {
        const std::string scheme = lowerCase(rest.substr(0, mark));
        if (scheme != "https")
            throw ServerAddressError(howToWrite(serverAddress) + "is not usable: the cloud is reached over https only"
                                     + std::string(Example));
        rest.remove_prefix(mark + SchemeMark.size());
    }
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '/')
        throw ServerAddressError(howToWrite(serverAddress) + "names no host" + std::string(Example));
    return std::string(rest);
}

bool networkSettingsPresent()
{
    // Uses the values held in the settings table, so a registry change counts only after the
    // settings are read again.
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
