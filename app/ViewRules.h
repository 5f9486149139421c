#pragma once
// Small rules of the normal view and the tray that are data, not drawing:
// which icon each row shows, the tray image by charge state and the network
// line. Pure functions of provider values.

#include "common/state/StateProvider.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Cartivo::App {

// How a row icon is chosen.
enum class IconChooser { Fixed, SystemStatus, PowerSource, Battery };

// One entry of the row icon table: the icon control and its icon(s); a
// chooser picks `second` when its condition holds.
struct RowIcon {
    int control;
    int first;
    int second; // 0 when fixed
    IconChooser chooser;
};

// The fifteen row icons, in row order of the table the view is built from.
std::span<const RowIcon> rowIconTable() noexcept;
const RowIcon* findRowIcon(int control) noexcept;

// What the choosers look at.
struct IconState {
    bool module = false; // pipe open and CS non-zero
    int systemStatus = 0;
    int powerSource = 1;
    int battery = 0;
};
IconState iconStateOf(const StateProvider& power, bool serviceOpen);

// The icon resource a row shows.
int chooseRowIcon(const RowIcon& icon, const IconState& state) noexcept;

// Tray image state: 0 no module (CS 0), 1 charge above 50 % or charging
// (TR -1), 2 charge above 30 %, 3 otherwise.
int trayImageState(std::int32_t cs, std::int32_t cr, std::int32_t tr) noexcept;
// The tray icon resource of a state (231, 232, 234, 235).
int trayImageResource(int state) noexcept;

// The network line: "Disabled" while the network is off, else "Good" or
// "Down" by the newest of the six exchanges (earlier in the list wins ties).
std::string_view networkLineText(const StateProvider& networkStatus);

} // namespace Cartivo::App
