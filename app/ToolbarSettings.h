#pragma once
// The toolbar view's choices as the user's settings under ToolbarView in
// the user hive: DockEdge, DockMode and the twelve shown flags. Ten flags
// use the keys of the settings table; Battery Current and System
// Temperature use values of their own names under the same key
// ("BatteryCurrent", "SystemTemperature"), with the same policy twin.
// Nothing is ever written outside ToolbarView.

#include "app/ToolbarLayout.h"

#include <array>

namespace Cartivo::App {

struct ToolbarChoices {
    DockPosition position = DockPosition::Bottom;
    DockPosition lastDocked = DockPosition::Bottom; // the shape of a floating bar
    ToolbarMode mode = ToolbarMode::Text;
    std::array<bool, ToolbarItemCount> shown{true, true, true, true, true, true, true, true, true, true, true, true};

    int shownCount() const noexcept;
    bool operator==(const ToolbarChoices&) const = default;
};

// Reads the choices (policy values win): DockEdge "Right", "Bottom", "Left"
// or "Top" (anything else keeps Bottom), DockMode exactly "Icon" or else
// Text, each item shown unless its value is exactly "False".
ToolbarChoices loadToolbarChoices();

// Stores the choices: a floating bar stores the edge it was last docked on.
// Returns false when a value could not be written.
bool storeToolbarChoices(const ToolbarChoices& choices);

} // namespace Cartivo::App
