/*
 * Holds the constant tables behind the normal view's row icons, the tray images and the network
 * line, and the pure functions that read provider parameters against them. iconStateOf reduces the
 * Power provider to an IconState once, then chooseRowIcon picks each row's image from its RowIcon
 * entry. trayImageState maps CS, CR and TR to an index that trayImageResource turns into a
 * resource, and networkLineText compares the timestamps of six exchanges in the network status
 * provider.
 */
#include "app/ViewRules.h"

#include "app/DisplayFormat.h"
#include "app/ResourceIds.h"
#include "common/state/Providers.h"

#include <algorithm>
#include <array>

namespace Cartivo::App {

namespace {

// Each entry pairs a control id with its icon(s); Fixed entries keep second at 0, which
// chooseRowIcon never returns for them. rowIconTable hands out this array in its order.
constexpr std::array RowIcons{
    RowIcon{1020, Res::CartName, 0, IconChooser::Fixed},
    RowIcon{1019, Res::Network, 0, IconChooser::Fixed},
    RowIcon{1006, Res::TimeRemaining, 0, IconChooser::Fixed},
    RowIcon{1007, Res::Charge, 0, IconChooser::Fixed},
    RowIcon{1008, Res::Load, 0, IconChooser::Fixed},
    RowIcon{1009, Res::BatteryVoltage, 0, IconChooser::Fixed},
    RowIcon{1010, Res::InputVoltage, 0, IconChooser::Fixed},
    RowIcon{1011, Res::Current, 0, IconChooser::Fixed},
    RowIcon{1012, Res::Current, 0, IconChooser::Fixed},
    RowIcon{1013, Res::Temperature, 0, IconChooser::Fixed},
    RowIcon{1016, Res::Temperature, 0, IconChooser::Fixed},
    RowIcon{1017, Res::SystemNormal, Res::SystemFault, IconChooser::SystemStatus},
    RowIcon{1014, Res::PowerBattery, Res::PowerLine, IconChooser::PowerSource},
    RowIcon{1015, Res::BatteryGood, Res::BatteryReplace, IconChooser::Battery},
    RowIcon{1018, Res::Drawer, 0, IconChooser::Fixed},
};

// Indexed by trayImageState's result, so the order of the four entries must match that function's
// states 0 to 3.
constexpr std::array TrayImages{Res::TrayNotConnected, Res::TrayHigh, Res::TrayMedium, Res::TrayLow};

// The six exchanges of the network line, in tie-breaking order.
struct Exchange {
    int status;
    int timestamp;
};
// The order is the tie-break: the scan keeps the earlier exchange among equal timestamps, so
// Config wins over Power, Power over Pins, and so on.
constexpr std::array Exchanges{
    Exchange{NetworkStatusIndex::NetworkStatusConfig, NetworkStatusIndex::NetworkStatusConfigTimestamp},
    Exchange{NetworkStatusIndex::NetworkStatusPower, NetworkStatusIndex::NetworkStatusPowerTimestamp},
    Exchange{NetworkStatusIndex::NetworkStatusPins, NetworkStatusIndex::NetworkStatusPinsTimestamp},
    Exchange{NetworkStatusIndex::NetworkStatusDrawerEvent, NetworkStatusIndex::NetworkStatusDrawerEventTimestamp},
    Exchange{NetworkStatusIndex::NetworkStatusWifiSamples, NetworkStatusIndex::NetworkStatusWifiSamplesTimestamp},
    Exchange{NetworkStatusIndex::NetworkStatusBatteryHealth, NetworkStatusIndex::NetworkStatusBatteryHealthTimestamp},
};

} // namespace

std::span<const RowIcon> rowIconTable() noexcept
{
    return RowIcons;
}

const RowIcon* findRowIcon(int control) noexcept
{
    const auto it = std::find_if(RowIcons.begin(), RowIcons.end(), [control](const RowIcon& r) { return r.control == control; });
    // Null for a control id without a row icon; a found pointer refers into the static table and
    // stays valid.
    return it == RowIcons.end() ? nullptr : &*it;
}

IconState iconStateOf(const StateProvider& power, bool serviceOpen)
{
    IconState state;
    // Without an open service the module counts as absent whatever CS holds, which sends every
    // chooser to its first icon.
    state.module = serviceOpen && power.parameter(PowerIndex::CS).value().asInt32() != 0;
    state.systemStatus = power.parameter(PowerIndex::SS).value().asUShort();
    state.powerSource = power.parameter(PowerIndex::PS).value().asInt32();
    state.battery = power.parameter(PowerIndex::BR).value().asInt32();
    return state;
}

int chooseRowIcon(const RowIcon& icon, const IconState& state) noexcept
{
    bool second = false;
    switch (icon.chooser) {
    case IconChooser::Fixed:
        break;
    case IconChooser::SystemStatus:
        // Each conditional icon needs a module: PS 0 with the service open and CS 1 selects the
        // second PowerSource icon, while the same PS with CS 0 keeps the first.
        second = state.module && isSystemStatusFault(state.systemStatus);
        break;
    case IconChooser::PowerSource:
        second = state.module && state.powerSource == 0;
        break;
    case IconChooser::Battery:
        second = state.module && state.battery == 2;
        break;
    }
    return second ? icon.second : icon.first;
}

int trayImageState(std::int32_t cs, std::int32_t cr, std::int32_t tr) noexcept
{
    if (cs == 0)
        return 0;
    // TR -1 shows the highest image at any charge. The tests are strict: CR 51 gives 1, CR 40 with
    // TR 120 gives 2, and CR 30 gives 3.
    if (cr > 50 || tr == -1)
        return 1;
    if (cr > 30)
        return 2;
    return 3;
}

int trayImageResource(int state) noexcept
{
    // Out-of-range states are clamped, so -5 gives the first image and 9 the last rather than
    // indexing past the array.
    return TrayImages[static_cast<std::size_t>(std::clamp(state, 0, 3))];
}

std::string_view networkLineText(const StateProvider& status)
{
    if (status.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() == 0)
        return "Disabled";
    // Starts from the first exchange and moves only on a strictly newer timestamp, which is what
    // makes earlier entries win ties.
    const Exchange* newest = &Exchanges.front();
    for (const Exchange& exchange : Exchanges)
        if (status.parameter(exchange.timestamp).value().asTime() > status.parameter(newest->timestamp).value().asTime())
            newest = &exchange;
    return status.parameter(newest->status).value().asInt32() != 0 ? "Good" : "Down";
}

} // namespace Cartivo::App
