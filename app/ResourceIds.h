#pragma once
// The application's pictures, by their resource numbers. The numbers are the
// names every rule of the views uses (icon 265 for time remaining, picture
// 287 for a one-over-one drawer bank, ...); each maps to one SVG file of
// ours under app/resources/, listed once in resourceTable().

#include <span>
#include <string_view>

namespace Cartivo::App {

namespace Res {
enum Number : int {
    AppIcon = 128,
    ToolbarGrip = 161, // 32 x 32
    AlertClose = 212,  // close box of the alert pop-up
    AlertWarning = 213,

    // Tray images by charge state.
    TrayNotConnected = 231,
    TrayHigh = 232,   // above 50 % or charging
    TrayMedium = 234, // above 30 %
    TrayLow = 235,

    // Row icons of the normal view (16 x 16).
    BatteryGood = 240,
    BatteryReplace = 243,
    BatteryVoltage = 246,
    Current = 247,
    Charge = 251,
    InputVoltage = 252,
    Load = 253,
    PowerLine = 254,
    PowerBattery = 259,
    Temperature = 263,
    TimeRemaining = 265,
    SystemNormal = 266,
    SystemFault = 268,
    Drawer = 276,
    Network = 301,
    CartName = 302,

    // Six-drawer bank: open drawers, backgrounds by row counts, fault mark.
    SixOpenNarrow = 283,  // open drawer of a three-drawer row
    SixBank_3_None = 284, // three drawers over no second row
    SixOpenWide = 285,    // open drawer of a one-drawer row
    SixBank_1_None = 286,
    SixBank_1_1 = 287,
    SixBank_3_3 = 288,
    SixBank_1_3 = 289,
    SixBank_3_1 = 290,
    DrawerFaultMark = 291,

    // Fifteen-drawer bank, composed row by row.
    FifteenBase = 292, // also gives the composed picture's size
    FifteenFrame = 293,
    FifteenRowHousing = 294,
    FifteenOneClosed = 295,
    FifteenOneOpen = 296,
    FifteenThreeClosed = 297,
    FifteenThreeOpen = 298,
    FifteenTwoClosed = 299,
    FifteenTwoOpen = 300,
};
}

struct ResourceEntry {
    int number;
    std::string_view file; // below the resource prefix ":/cartivo/"
    std::string_view use;
};

// Every picture the application has, by number.
std::span<const ResourceEntry> resourceTable() noexcept;
// The entry of a number, or null when the application has no such picture.
const ResourceEntry* findResource(int number) noexcept;

} // namespace Cartivo::App
