#pragma once
// The application's own texts by number, for mark-up that names a text
// instead of spelling it ("<string idres=1003>"). The texts are the ones the
// program shows anyway (alert texts, the pop-up's title word), listed once in
// stringTable(); the numbers are ours, kept apart from the picture numbers.

#include <span>
#include <string_view>

namespace Cartivo::App {

namespace Str {
enum Number : int {
    PopupTitle = 1001,
    LostConnection = 1002,
    ConnectionRestored = 1003,
    ReplaceBattery = 1004,
    IllegalDrawerOpen = 1005,
    DrawerControllerFault = 1006,
    EalFault = 1007,
};
}

struct StringEntry {
    int number;
    std::string_view text;
};

// Every text of the table, by number.
std::span<const StringEntry> stringTable() noexcept;
// The text of a number, or "" when the table has none.
std::string_view findString(int number) noexcept;

} // namespace Cartivo::App
