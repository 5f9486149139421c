/*
 * Checks the view rules that need no window: which picture each row-icon chooser picks for a
 * module state, that every row's pictures exist, which tray picture fits a charge state, and whose
 * result the network status line shows. Only the network test touches shared state, and it resets
 * its provider first.
 */
#include "app/ResourceIds.h"
#include "app/ViewRules.h"

#include "common/state/Providers.h"

#include <gtest/gtest.h>

#include <set>

namespace Cartivo::App {
namespace {

TEST(RowIcons, ChoosersFollowTheModuleState)
{
    const RowIcon& status = *findRowIcon(1017);
    const RowIcon& source = *findRowIcon(1014);
    const RowIcon& battery = *findRowIcon(1015);

    struct Case {
        IconState state;
        int status, source, battery;
    };
    // When the first IconState field is false, every chooser gives its default, whatever the other
    // fields hold. The second field is the system status, and the cases sit on each side of the
    // fault ranges: 9 fault, 10 and 13 normal, 14 and 18 fault, 19 normal.
    const Case cases[] = {
        {{false, 3, 0, 2}, Res::SystemNormal, Res::PowerBattery, Res::BatteryGood}, // no module: defaults
        {{true, 0, 0, 1}, Res::SystemNormal, Res::PowerLine, Res::BatteryGood},
        {{true, 1, 1, 2}, Res::SystemFault, Res::PowerBattery, Res::BatteryReplace},
        {{true, 9, 0, 3}, Res::SystemFault, Res::PowerLine, Res::BatteryGood},
        {{true, 10, 0, 1}, Res::SystemNormal, Res::PowerLine, Res::BatteryGood},
        {{true, 13, 0, 1}, Res::SystemNormal, Res::PowerLine, Res::BatteryGood},
        {{true, 14, 0, 1}, Res::SystemFault, Res::PowerLine, Res::BatteryGood},
        {{true, 18, 0, 1}, Res::SystemFault, Res::PowerLine, Res::BatteryGood},
        {{true, 19, 0, 1}, Res::SystemNormal, Res::PowerLine, Res::BatteryGood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.systemStatus);
        EXPECT_EQ(chooseRowIcon(status, c.state), c.status);
        EXPECT_EQ(chooseRowIcon(source, c.state), c.source);
        EXPECT_EQ(chooseRowIcon(battery, c.state), c.battery);
    }
    EXPECT_EQ(chooseRowIcon(*findRowIcon(1006), IconState{true, 3, 0, 2}), Res::TimeRemaining);
}

TEST(RowIcons, EveryRowHasAPictureOfOurOwn)
{
    std::set<int> controls;
    for (const RowIcon& icon : rowIconTable()) {
        controls.insert(icon.control);
        EXPECT_NE(findResource(icon.first), nullptr) << icon.control;
        // Only choosers other than Fixed use a second picture, so only theirs must exist.
        if (icon.chooser != IconChooser::Fixed) {
            EXPECT_NE(findResource(icon.second), nullptr) << icon.control;
        }
    }
    // Duplicate control ids collapse in the set, so 15 means 15 distinct rows.
    EXPECT_EQ(controls.size(), 15u);
}

TEST(TrayImage, ByChargeState)
{
    // With a first argument of 0 the picture is NotConnected even at 90. Otherwise 51 gives High,
    // 50 and 31 give Medium and 30 gives Low, so each boundary is pinned.
    EXPECT_EQ(trayImageResource(trayImageState(0, 90, 100)), Res::TrayNotConnected);
    EXPECT_EQ(trayImageResource(trayImageState(1, 51, 100)), Res::TrayHigh);
    EXPECT_EQ(trayImageResource(trayImageState(1, 50, 100)), Res::TrayMedium);
    EXPECT_EQ(trayImageResource(trayImageState(1, 31, 100)), Res::TrayMedium);
    EXPECT_EQ(trayImageResource(trayImageState(1, 30, 100)), Res::TrayLow);
    EXPECT_EQ(trayImageResource(trayImageState(1, 5, -1)), Res::TrayHigh); // charging
}

TEST(NetworkLine, NewestExchangeDecides)
{
    StateProvider& status = networkStatusProvider();
    ResetToNotConnected(status);
    using I = NetworkStatusIndex::Value;
    status.parameter(I::NetworkEnabled).setBool(false);
    EXPECT_EQ(networkLineText(status), "Disabled");

    status.parameter(I::NetworkEnabled).setBool(true);
    status.parameter(I::NetworkStatusConfigTimestamp).setTime(100);
    status.parameter(I::NetworkStatusConfig).setBool(true);
    status.parameter(I::NetworkStatusPowerTimestamp).setTime(200);
    status.parameter(I::NetworkStatusPower).setBool(false);
    // The newest timestamp decides: power at 200 is newer than config at 100, so its false result
    // gives Down.
    EXPECT_EQ(networkLineText(status), "Down");

    status.parameter(I::NetworkStatusBatteryHealthTimestamp).setTime(300);
    status.parameter(I::NetworkStatusBatteryHealth).setBool(true);
    // Battery health at 300 is now the newest, and its true result gives Good.
    EXPECT_EQ(networkLineText(status), "Good");

    // Equal newest timestamps: the earlier exchange in the list wins (Wi-Fi before battery health).
    status.parameter(I::NetworkStatusWifiSamplesTimestamp).setTime(300);
    status.parameter(I::NetworkStatusWifiSamples).setBool(false);
    EXPECT_EQ(networkLineText(status), "Down");
}

} // namespace
} // namespace Cartivo::App
