/*
 * Maps the application's text numbers to alert texts through one fixed table, returned whole as a
 * span and searched entry by entry by number.
 */
#include "app/StringTable.h"

#include "app/Alerts.h"

#include <algorithm>
#include <array>

namespace Cartivo::App {

namespace {

constexpr std::array Table{
    StringEntry{Str::PopupTitle, PopupTitleText},
    StringEntry{Str::LostConnection, LostConnectionText},
    StringEntry{Str::ConnectionRestored, ConnectionRestoredText},
    StringEntry{Str::ReplaceBattery, ReplaceBatteryText},
    StringEntry{Str::IllegalDrawerOpen, IllegalDrawerOpenText},
    StringEntry{Str::DrawerControllerFault, DrawerControllerFaultText},
    StringEntry{Str::EalFault, EalFaultText},
};

} // namespace

std::span<const StringEntry> stringTable() noexcept
{
    return Table;
}

std::string_view findString(int number) noexcept
{
    // A linear scan, where the first matching entry wins; a number missing from the table, such as
    // 999, yields an empty view rather than a null one.
    const auto found = std::find_if(Table.begin(), Table.end(), [number](const StringEntry& e) { return e.number == number; });
    return found == Table.end() ? std::string_view() : found->text;
}

} // namespace Cartivo::App
