/*
 * Maps each picture resource number to its SVG file name and a short description of where it is
 * drawn. The table is a constant array with static storage. resourceTable exposes it whole and
 * findResource looks up one number.
 */
#include "app/ResourceIds.h"

#include <algorithm>
#include <array>

namespace Cartivo::App {

namespace {

// The element type and size are deduced from the initialisers. Entries are not ordered by number
// (283 follows 302), so lookups scan the table rather than bisecting it. Each file name begins
// with its own number, which keeps a file traceable to its entry. The third field is only a
// description and is never read by the lookup. Adding a picture means adding a Res number and one
// line here. Without the line, findResource returns null and the drawing code draws nothing for
// that number.
constexpr std::array Table{
    ResourceEntry{Res::AppIcon, "128-application.svg", "application and window icon"},
    ResourceEntry{Res::ToolbarGrip, "161-grip.svg", "toolbar: grip to drag the bar by"},
    ResourceEntry{Res::AlertClose, "212-close.svg", "alert pop-up: close box"},
    ResourceEntry{Res::AlertWarning, "213-warning.svg", "alert pop-up: warning sign before the texts"},
    ResourceEntry{Res::TrayNotConnected, "231-tray-not-connected.svg", "tray: no power module"},
    ResourceEntry{Res::TrayHigh, "232-tray-high.svg", "tray: charge above 50 % or charging"},
    ResourceEntry{Res::TrayMedium, "234-tray-medium.svg", "tray: charge above 30 %"},
    ResourceEntry{Res::TrayLow, "235-tray-low.svg", "tray: charge 30 % or less"},
    ResourceEntry{Res::BatteryGood, "240-battery-good.svg", "battery row: battery good"},
    ResourceEntry{Res::BatteryReplace, "243-battery-replace.svg", "battery row: replace the battery"},
    ResourceEntry{Res::BatteryVoltage, "246-battery-voltage.svg", "battery voltage row"},
    ResourceEntry{Res::Current, "247-current.svg", "charge and battery current rows"},
    ResourceEntry{Res::Charge, "251-charge.svg", "charge remaining row"},
    ResourceEntry{Res::InputVoltage, "252-input-voltage.svg", "input voltage row"},
    ResourceEntry{Res::Load, "253-load.svg", "load row"},
    ResourceEntry{Res::PowerLine, "254-power-line.svg", "power source row: line power"},
    ResourceEntry{Res::PowerBattery, "259-power-battery.svg", "power source row: battery or unknown"},
    ResourceEntry{Res::Temperature, "263-temperature.svg", "temperature rows"},
    ResourceEntry{Res::TimeRemaining, "265-time-remaining.svg", "time remaining row"},
    ResourceEntry{Res::SystemNormal, "266-system-normal.svg", "system status row: no fault"},
    ResourceEntry{Res::SystemFault, "268-system-fault.svg", "system status row: fault"},
    ResourceEntry{Res::Drawer, "276-drawer.svg", "drawer row"},
    ResourceEntry{Res::Network, "301-network.svg", "network status row"},
    ResourceEntry{Res::CartName, "302-cart.svg", "cart name row"},
    ResourceEntry{Res::SixOpenNarrow, "283-six-open-narrow.svg", "six-drawer bank: open drawer of a three-drawer row"},
    ResourceEntry{Res::SixBank_3_None, "284-six-bank-3.svg", "six-drawer bank: three drawers, no second row"},
    ResourceEntry{Res::SixOpenWide, "285-six-open-wide.svg", "six-drawer bank: open drawer of a one-drawer row"},
    ResourceEntry{Res::SixBank_1_None, "286-six-bank-1.svg", "six-drawer bank: one drawer, no second row"},
    ResourceEntry{Res::SixBank_1_1, "287-six-bank-1-1.svg", "six-drawer bank: one drawer over one"},
    ResourceEntry{Res::SixBank_3_3, "288-six-bank-3-3.svg", "six-drawer bank: three drawers over three"},
    ResourceEntry{Res::SixBank_1_3, "289-six-bank-1-3.svg", "six-drawer bank: one drawer over three"},
    ResourceEntry{Res::SixBank_3_1, "290-six-bank-3-1.svg", "six-drawer bank: three drawers over one"},
    ResourceEntry{Res::DrawerFaultMark, "291-drawer-fault.svg", "six-drawer bank: fault mark"},
    ResourceEntry{Res::FifteenBase, "292-fifteen-base.svg", "fifteen-drawer bank: cabinet (sets the size)"},
    ResourceEntry{Res::FifteenFrame, "293-fifteen-frame.svg", "fifteen-drawer bank: frame drawn last"},
    ResourceEntry{Res::FifteenRowHousing, "294-fifteen-row.svg", "fifteen-drawer bank: row housing"},
    ResourceEntry{Res::FifteenOneClosed, "295-fifteen-one-closed.svg", "fifteen-drawer bank: one-drawer row, closed"},
    ResourceEntry{Res::FifteenOneOpen, "296-fifteen-one-open.svg", "fifteen-drawer bank: one-drawer row, open"},
    ResourceEntry{Res::FifteenThreeClosed, "297-fifteen-three-closed.svg", "fifteen-drawer bank: three-drawer row, closed"},
    ResourceEntry{Res::FifteenThreeOpen, "298-fifteen-three-open.svg", "fifteen-drawer bank: open drawer of a three-drawer row"},
    ResourceEntry{Res::FifteenTwoClosed, "299-fifteen-two-closed.svg", "fifteen-drawer bank: two-drawer row, closed"},
    ResourceEntry{Res::FifteenTwoOpen, "300-fifteen-two-open.svg", "fifteen-drawer bank: open drawer of a two-drawer row"},
};

} // namespace

std::span<const ResourceEntry> resourceTable() noexcept
{
    // The span views the static table, so it stays valid for the program's lifetime and never
    // needs copying.
    return Table;
}

const ResourceEntry* findResource(int number) noexcept
{
    // A linear scan returns the first entry with the number. The pointer points into the static
    // table, and a number that is missing or outside the enum gives null.
    const auto it = std::find_if(Table.begin(), Table.end(), [number](const ResourceEntry& e) { return e.number == number; });
    return it == Table.end() ? nullptr : &*it;
}

} // namespace Cartivo::App
